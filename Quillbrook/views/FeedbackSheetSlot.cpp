#include "views/WorkbenchSlots.h"

namespace quillbrook {

QDialog* makeFeedbackSheet(AppState& state, QWidget* parent) {
  (void)state;
  return makePlaceholderSheet("Send Feedback", parent);
}

}  // namespace quillbrook
