/*
 * Builds a new feedback dialog per call, leaving the state unused because the view takes only a
 * parent.
 */
#include "views/FeedbackView.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QDialog* makeFeedbackSheet(AppState& state, QWidget* parent) {
  (void)state;
  return new FeedbackView(parent);
}

} // namespace quillbrook
