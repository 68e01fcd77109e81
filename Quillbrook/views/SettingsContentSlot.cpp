#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeSettingsContent(AppState& state, QWidget* parent) {
  (void)state;
  return makePlaceholder("Settings", parent);
}

}  // namespace quillbrook
