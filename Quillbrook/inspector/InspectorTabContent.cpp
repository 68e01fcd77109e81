#include "inspector/InspectorTabContent.h"

#include "replay/ShadowReplayView.h"
#include "usage/UsageAndExportView.h"

namespace quillbrook {

QWidget* makeShadowReplayContent(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                                 QWidget* parent) {
  return new ShadowReplayView(library, inspector, exports, parent);
}

QWidget* makeUsageContent(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                          const std::shared_ptr<const TraceRecord>& trace, QWidget* parent) {
  return new UsageAndExportView(library, inspector, exports, trace, parent);
}

void updateUsageContent(QWidget* content, const std::shared_ptr<const TraceRecord>& trace) {
  // The inspector only calls this while the usage tab shows, so the content is that view.
  if (auto* usage = qobject_cast<UsageAndExportView*>(content))
    usage->setTrace(trace);
}

} // namespace quillbrook
