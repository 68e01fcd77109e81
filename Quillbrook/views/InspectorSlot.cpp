/*
 * Builds the inspector view on the caller's state, under the given parent.
 */
#include "views/InspectorView.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeInspector(AppState& state, QWidget* parent) { return new InspectorView(state, parent); }

} // namespace quillbrook
