#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeSidebar(AppState& state, QWidget* parent) {
  (void)state;
  return makePlaceholder("Sessions", parent);
}

}  // namespace quillbrook
