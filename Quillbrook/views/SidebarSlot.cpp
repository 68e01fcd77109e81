/*
 * Builds the sidebar view, handing on the caller's state and parent.
 */
#include "views/SidebarView.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeSidebar(AppState& state, QWidget* parent) { return new SidebarView(state, parent); }

} // namespace quillbrook
