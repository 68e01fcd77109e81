/*
 * Builds the trace waterfall view, handing on the caller's state and parent.
 */
#include "views/TraceWaterfallView.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QWidget* makeTraceWaterfall(AppState& state, QWidget* parent) { return new TraceWaterfallView(state, parent); }

} // namespace quillbrook
