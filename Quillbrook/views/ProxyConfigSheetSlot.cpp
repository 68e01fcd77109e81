#include "views/WorkbenchSlots.h"
#include "views/ProxyConfigSheet.h"

namespace quillbrook {

QDialog* makeProxyConfigSheet(AppState& state, QWidget* parent) {
  return new ProxyConfigSheet(state, parent);
}

}  // namespace quillbrook
