#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeInspector(AppState& state, QWidget* parent) {
  (void)state;
  return makePlaceholder("Inspector", parent);
}

}  // namespace quillbrook
