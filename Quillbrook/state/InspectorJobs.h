#pragma once

// The inspector's work on the selected trace: its byte diff against the
// previous turn, the shadow replay with its options, the CI thresholds, and
// which tab and diff layout the inspector shows. Both jobs run on workers;
// a newer request supersedes an older one.

#include "state/TraceStoreSource.h"
#include "state/UIModelTypes.h"
#include "support/UUID.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillbrook {

struct TraceRecord;
struct ShadowReplayReport;
struct ByteDiffPresentation;
class BrowserSelection;
class StateTasks;
class TraceLibrary;

using TracePtr = std::shared_ptr<const TraceRecord>;
using TraceList = std::vector<TracePtr>;

class InspectorJobs final : public QObject {
  Q_OBJECT

public:
  InspectorJobs(TraceStoreSource stores, StateTasks& tasks, const TraceLibrary& library,
                const BrowserSelection& selection, QObject* parent = nullptr);
  ~InspectorJobs() override;

  InspectorTab selectedInspectorTab() const { return selectedInspectorTab_; }
  void setSelectedInspectorTab(InspectorTab value);
  DiffDisplayMode diffDisplayMode() const { return diffDisplayMode_; }
  void setDiffDisplayMode(DiffDisplayMode value);

  // The byte diff last published and the trace it belongs to. A diff for
  // another trace than the selected one counts as not yet computed: use byteDiffFor.
  const std::shared_ptr<const ByteDiffPresentation>& currentByteDiff() const { return currentByteDiff_; }
  const std::optional<UUID>& currentByteDiffTraceID() const { return currentByteDiffTraceID_; }
  std::shared_ptr<const ByteDiffPresentation> byteDiffFor(const UUID& traceID) const;
  bool isComputingDiff() const { return isComputingDiff_; }
  // The selected trace with its canonical prompt and headers (listed records
  // carry neither); loaded with the byte diff. Null until loaded.
  const TracePtr& selectedTraceDetail() const { return selectedTraceDetail_; }
  void computeByteDiffForSelection();

  bool stripDynamicTimestamps() const { return stripDynamicTimestamps_; }
  void setStripDynamicTimestamps(bool value);
  bool sortToolsDeterministically() const { return sortToolsDeterministically_; }
  void setSortToolsDeterministically(bool value);
  bool injectMissingBreakpoints() const { return injectMissingBreakpoints_; }
  void setInjectMissingBreakpoints(bool value);
  bool replayScopeCurrentSessionOnly() const { return replayScopeCurrentSessionOnly_; }
  void setReplayScopeCurrentSessionOnly(bool value);
  // The session a replay covers (its bucket id), or none when it covers every trace.
  std::optional<std::string> replaySessionScope() const;
  double ciMinHitRate() const { return ciMinHitRate_; }
  void setCiMinHitRate(double value);
  double ciMaxWastedUSD() const { return ciMaxWastedUSD_; }
  void setCiMaxWastedUSD(double value);
  const std::shared_ptr<const ShadowReplayReport>& replayReport() const { return replayReport_; }
  bool isSimulatingReplay() const { return isSimulatingReplay_; }
  void runShadowReplay();

  // After the traces were cleared: no diff, and no replay report, running or shown.
  void discardResults();
  // Teardown: nothing running publishes any more.
  void cancelAll();

signals:
  void selectedInspectorTabChanged();
  void diffDisplayModeChanged();
  void currentByteDiffChanged();
  void isComputingDiffChanged();
  void selectedTraceDetailChanged();
  void stripDynamicTimestampsChanged();
  void sortToolsDeterministicallyChanged();
  void injectMissingBreakpointsChanged();
  void replayScopeCurrentSessionOnlyChanged();
  void ciMinHitRateChanged();
  void ciMaxWastedUSDChanged();
  void replayReportChanged();
  void isSimulatingReplayChanged();

private:
  void setCurrentByteDiff(std::shared_ptr<const ByteDiffPresentation> value, std::optional<UUID> traceID);
  void setIsComputingDiff(bool value);
  void setSelectedTraceDetail(TracePtr value);
  void setReplayReport(std::shared_ptr<const ShadowReplayReport> value);
  void setIsSimulatingReplay(bool value);
  void startReplayRun();

  TraceStoreSource stores_;
  StateTasks& tasks_;
  const TraceLibrary& library_;
  const BrowserSelection& selection_;

  InspectorTab selectedInspectorTab_ = InspectorTab::prefixDiff;
  DiffDisplayMode diffDisplayMode_ = DiffDisplayMode::split;
  std::shared_ptr<const ByteDiffPresentation> currentByteDiff_;
  std::optional<UUID> currentByteDiffTraceID_;
  bool isComputingDiff_ = false;
  TracePtr selectedTraceDetail_;

  bool stripDynamicTimestamps_ = true;
  bool sortToolsDeterministically_ = true;
  bool injectMissingBreakpoints_ = true;
  bool replayScopeCurrentSessionOnly_ = false;
  double ciMinHitRate_ = 0.85;
  double ciMaxWastedUSD_ = 0.5;
  std::shared_ptr<const ShadowReplayReport> replayReport_;
  bool isSimulatingReplay_ = false;

  // Cancel-and-replace: a result publishes only while its generation is current.
  uint64_t diffGeneration_ = 0;
  uint64_t replayGeneration_ = 0;
  // A replay runs single-flight: one run, plus the newest request waiting.
  bool replayInFlight_ = false;
  bool replayPending_ = false;
};

} // namespace quillbrook
