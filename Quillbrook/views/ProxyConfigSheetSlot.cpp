#include "views/WorkbenchSlots.h"

namespace quillbrook {

QDialog* makeProxyConfigSheet(AppState& state, QWidget* parent) {
  (void)state;
  return makePlaceholderSheet("Configure Port & Upstreams", parent);
}

}  // namespace quillbrook
