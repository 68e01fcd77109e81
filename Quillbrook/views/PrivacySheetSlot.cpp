/*
 * Builds a new privacy dialog per call, leaving the state unused because the sheet takes only a
 * parent.
 */
#include "views/PrivacyStatementSheet.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QDialog* makePrivacySheet(AppState& state, QWidget* parent) {
  (void)state;
  return new PrivacyStatementSheet(parent);
}

} // namespace quillbrook
