#include "views/WorkbenchSlots.h"
#include "views/PrivacyStatementSheet.h"

namespace quillbrook {

QDialog* makePrivacySheet(AppState& state, QWidget* parent) {
  (void)state;
  return new PrivacyStatementSheet(parent);
}

}  // namespace quillbrook
