/*
 * Builds the home screen view, handing on the caller's state and parent.
 */
#include "views/HomeQuickStartView.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeHomeScreen(AppState& state, QWidget* parent) { return new HomeQuickStartView(state, parent); }

} // namespace quillbrook
