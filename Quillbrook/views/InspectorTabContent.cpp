/*
 * Supplies titled placeholder labels for two inspector tabs; neither reads the state or a trace,
 * so the usage update has nothing to do.
 */
#include "views/InspectorTabContent.h"

#include "views/WorkbenchSlots.h"

#include <QWidget>

namespace quillbrook {

QWidget* makeShadowReplayContent(AppState&, QWidget* parent)
{
  return makePlaceholder("Shadow Replay", parent);
}

QWidget* makeUsageContent(AppState&, const std::shared_ptr<const TraceRecord>&, QWidget* parent)
{
  return makePlaceholder("Usage & Export", parent);
}

void updateUsageContent(QWidget*, const std::shared_ptr<const TraceRecord>&) {}

} // namespace quillbrook
