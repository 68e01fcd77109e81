/*
 * Builds the settings view on the caller's state, under the given parent.
 */
#include "views/SettingsView.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeSettingsContent(AppState& state, QWidget* parent) { return new SettingsView(state, parent); }

} // namespace quillbrook
