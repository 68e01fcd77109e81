#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeHomeScreen(AppState& state, QWidget* parent) {
  (void)state;
  return makePlaceholder("Home & Quick Start", parent);
}

}  // namespace quillbrook
