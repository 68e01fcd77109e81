#pragma once

#include <QScrollArea>

#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillbrook {

class TraceLibrary;
class InspectorJobs;
class ExportActions;
struct TraceRecord;

// The inspector's "Usage & Export" tab for one trace: token breakdown, cost
// ledger, latency and metadata, allowlisted headers and the bundle export.
class UsageAndExportView : public QScrollArea {
  Q_OBJECT

public:
  UsageAndExportView(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                     std::shared_ptr<const TraceRecord> trace, QWidget* parent = nullptr);

  // The inspector hands a newly selected trace to the living view.
  void setTrace(std::shared_ptr<const TraceRecord> trace);
  const std::shared_ptr<const TraceRecord>& trace() const { return trace_; }

private:
  void rebuildTraceCards();
  void refreshExportCard();
  QWidget* tokenBreakdownCard(const TraceRecord& trace);
  QWidget* costLedgerCard(const TraceRecord& trace);
  QWidget* latencyAndMetadataCard(const TraceRecord& trace);
  QWidget* sanitizedHeadersCard(const TraceRecord& trace);
  QWidget* exportBundleCard();

  TraceLibrary& library_;
  InspectorJobs& inspector_;
  ExportActions& exports_;
  std::shared_ptr<const TraceRecord> trace_;
  QVBoxLayout* column_ = nullptr;
  QWidget* traceCards_ = nullptr;
  QWidget* summaryRow_ = nullptr;
  QLabel* summaryText_ = nullptr;
  QPushButton* exportButton_ = nullptr;
};

} // namespace quillbrook
