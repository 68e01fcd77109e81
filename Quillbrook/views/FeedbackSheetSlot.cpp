#include "views/WorkbenchSlots.h"
#include "views/FeedbackView.h"

namespace quillbrook {

QDialog* makeFeedbackSheet(AppState& state, QWidget* parent) {
  (void)state;
  return new FeedbackView(parent);
}

}  // namespace quillbrook
