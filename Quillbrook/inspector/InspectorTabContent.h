#pragma once

#include "analysis/TraceRecord.h"

#include <memory>

class QWidget;

namespace quillbrook {

class ExportActions;
class InspectorJobs;
class TraceLibrary;

// The contents of the inspector's replay and usage tabs, made in one place
// so the inspector does not depend on how those views are built.
QWidget* makeShadowReplayContent(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                                 QWidget* parent);
QWidget* makeUsageContent(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                          const std::shared_ptr<const TraceRecord>& trace, QWidget* parent);
// Hands a newly selected trace to the usage content in place.
void updateUsageContent(QWidget* content, const std::shared_ptr<const TraceRecord>& trace);

} // namespace quillbrook
