#include "views/WorkbenchSlots.h"

namespace quillbrook {

QDialog* makePrivacySheet(AppState& state, QWidget* parent) {
  (void)state;
  return makePlaceholderSheet("Privacy", parent);
}

}  // namespace quillbrook
