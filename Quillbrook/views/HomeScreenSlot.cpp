#include "views/WorkbenchSlots.h"
#include "views/HomeQuickStartView.h"

namespace quillbrook {

QWidget* makeHomeScreen(AppState& state, QWidget* parent) {
  return new HomeQuickStartView(state, parent);
}

}  // namespace quillbrook
