#include "views/WorkbenchSlots.h"
#include "views/SettingsView.h"

namespace quillbrook {

QWidget* makeSettingsContent(AppState& state, QWidget* parent) {
  return new SettingsView(state, parent);
}

}  // namespace quillbrook
