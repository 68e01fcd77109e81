// The byte diff of the selected trace and the shadow replay run.

#include "state/InspectorJobs.h"

#include "state/BrowserSelection.h"
#include "state/ByteDiffBuilder.h"
#include "state/ChangeNotification.h"
#include "state/StateTasks.h"
#include "state/StoreOperations.h"
#include "state/TraceLibrary.h"
#include "state/TraceQueries.h"
#include "store/ShadowReplayEngine.h"

namespace quillbrook {

namespace {
// What the worker hands back in one piece: the trace with its prompt and the diff built from it,
// so both are stored together.
struct DiffResult {
  TracePtr detail;
  std::shared_ptr<const ByteDiffPresentation> presentation;
};
} // namespace

InspectorJobs::InspectorJobs(TraceStoreSource stores, StateTasks& tasks, const TraceLibrary& library,
                             const BrowserSelection& selection, QObject* parent)
    : QObject(parent), stores_(std::move(stores)), tasks_(tasks), library_(library), selection_(selection) {}

InspectorJobs::~InspectorJobs() = default;

void InspectorJobs::setSelectedInspectorTab(InspectorTab value) {
  assignNotifying(this, selectedInspectorTab_, value, &InspectorJobs::selectedInspectorTabChanged);
}
void InspectorJobs::setDiffDisplayMode(DiffDisplayMode value) {
  assignNotifying(this, diffDisplayMode_, value, &InspectorJobs::diffDisplayModeChanged);
}

void InspectorJobs::setCurrentByteDiff(std::shared_ptr<const ByteDiffPresentation> value, std::optional<UUID> traceID) {
  // The diff and its trace ID count as one value: an equal diff for another trace still emits. The
  // comparison has to come before the assignments, which overwrite the old pair.
  const bool same = samePointee(currentByteDiff_, value) && currentByteDiffTraceID_ == traceID;
  currentByteDiff_ = std::move(value);
  currentByteDiffTraceID_ = traceID;
  if (!same)
    emit currentByteDiffChanged();
}

std::shared_ptr<const ByteDiffPresentation> InspectorJobs::byteDiffFor(const UUID& traceID) const {
  // A diff held for another trace is not returned, so a caller cannot show it under the wrong one.
  if (currentByteDiffTraceID_ != traceID)
    return nullptr;
  return currentByteDiff_;
}

void InspectorJobs::setIsComputingDiff(bool value) {
  assignNotifying(this, isComputingDiff_, value, &InspectorJobs::isComputingDiffChanged);
}

void InspectorJobs::setStripDynamicTimestamps(bool value) {
  assignNotifying(this, stripDynamicTimestamps_, value, &InspectorJobs::stripDynamicTimestampsChanged);
}
void InspectorJobs::setSortToolsDeterministically(bool value) {
  assignNotifying(this, sortToolsDeterministically_, value, &InspectorJobs::sortToolsDeterministicallyChanged);
}
void InspectorJobs::setInjectMissingBreakpoints(bool value) {
  assignNotifying(this, injectMissingBreakpoints_, value, &InspectorJobs::injectMissingBreakpointsChanged);
}
void InspectorJobs::setReplayScopeCurrentSessionOnly(bool value) {
  assignNotifying(this, replayScopeCurrentSessionOnly_, value, &InspectorJobs::replayScopeCurrentSessionOnlyChanged);
}
void InspectorJobs::setCiMinHitRate(double value) {
  assignNotifying(this, ciMinHitRate_, value, &InspectorJobs::ciMinHitRateChanged);
}
void InspectorJobs::setCiMaxWastedUSD(double value) {
  assignNotifying(this, ciMaxWastedUSD_, value, &InspectorJobs::ciMaxWastedUSDChanged);
}

void InspectorJobs::setReplayReport(std::shared_ptr<const ShadowReplayReport> value) {
  const bool same = samePointee(replayReport_, value);
  replayReport_ = std::move(value);
  if (!same)
    emit replayReportChanged();
}

void InspectorJobs::setIsSimulatingReplay(bool value) {
  assignNotifying(this, isSimulatingReplay_, value, &InspectorJobs::isSimulatingReplayChanged);
}

void InspectorJobs::discardResults() {
  setCurrentByteDiff(nullptr, std::nullopt);
  // Makes the report of a run under way stale; without this, that run would put a report back
  // after the clear.
  ++replayGeneration_;
  setReplayReport(nullptr);
}

// Stops no worker. A job under way finds its captured generation outdated when it ends, and its
// result is dropped.
void InspectorJobs::cancelAll() {
  ++diffGeneration_;
  ++replayGeneration_;
}

void InspectorJobs::setSelectedTraceDetail(TracePtr value) {
  // Same pointer first, then same content, so an equal record loaded again replaces the old one
  // without a signal.
  const bool same = value == selectedTraceDetail_ || (value && selectedTraceDetail_ && *value == *selectedTraceDetail_);
  selectedTraceDetail_ = std::move(value);
  if (!same)
    emit selectedTraceDetailChanged();
}

void InspectorJobs::computeByteDiffForSelection() {
  // Counted up even when nothing is selected, so that a diff still running for the old selection
  // cannot write its result afterwards.
  const uint64_t generation = ++diffGeneration_;
  TracePtr current = selection_.selectedTrace();
  if (!current) {
    setCurrentByteDiff(nullptr, std::nullopt);
    setSelectedTraceDetail(nullptr);
    setIsComputingDiff(false);
    return;
  }
  // There may be no previous trace; the builder then gets a null pointer for it.
  TracePtr previous = selection_.previousTraceInSession(*current);
  if (TracePtr full = library_.cachedFullRecord(current->id))
    current = full;
  if (previous) {
    if (TracePtr full = library_.cachedFullRecord(previous->id))
      previous = full;
  }
  // Details of another trace are cleared at once. For the same trace they stay, so a recompute
  // does not blank them while it runs.
  if (selectedTraceDetail_ && selectedTraceDetail_->id != current->id)
    setSelectedTraceDetail(nullptr);
  setIsComputingDiff(true);
  tasks_.launch(
      tasks_.workPool(),
      [stores = stores_, current, previous] {
        // Listed records come without prompts; the diff needs both.
        DiffResult result;
        result.detail = StoreOperations::withPrompt(stores, current);
        TracePtr fullPrevious = previous ? StoreOperations::withPrompt(stores, previous) : nullptr;
        result.presentation =
            std::make_shared<const ByteDiffPresentation>(ByteDiffBuilder::build(fullPrevious.get(), *result.detail));
        return result;
      },
      [this, generation, id = current->id](background::Outcome<DiffResult> outcome) {
        // A newer selection owns the progress flag from now on.
        if (generation != diffGeneration_)
          return;
        if (outcome.ok()) {
          setSelectedTraceDetail(outcome.value->detail);
          setCurrentByteDiff(outcome.value->presentation, id);
        } else {
          // The ID is kept with the null diff, so the state still tells which trace the attempt
          // was for.
          setCurrentByteDiff(nullptr, id);
        }
        setIsComputingDiff(false);
      });
}

void InspectorJobs::runShadowReplay() {
  // A new request replaces any pending one and suppresses the running run's report.
  ++replayGeneration_;
  // One run at a time. Requests during a run only set replayPending_, so three of them lead to a
  // single follow-up run. startReplayRun is still called, to keep the progress flag up or to clear
  // everything for an empty scope.
  if (replayInFlight_) {
    replayPending_ = true;
    // The scope may already be empty: that clears the report at once.
  }
  startReplayRun();
}

// No value means the whole library. A selected session wins; otherwise the selected trace gives
// its bucket. With the option on and nothing selected, the whole library is replayed too.
std::optional<std::string> InspectorJobs::replaySessionScope() const {
  if (!replayScopeCurrentSessionOnly_)
    return std::nullopt;
  if (selection_.selectedSessionID())
    return selection_.selectedSessionID();
  if (TracePtr selected = selection_.selectedTrace())
    return sessionBucketID(*selected);
  return std::nullopt;
}

void InspectorJobs::startReplayRun() {
  TraceList chosen;
  const std::optional<std::string> scope = replaySessionScope();
  if (scope) {
    for (const TracePtr& trace : library_.allTraces()) {
      if (sessionBucketID(*trace) == *scope)
        chosen.push_back(trace);
    }
  } else {
    chosen = library_.allTraces();
  }

  if (chosen.empty()) {
    // Drops the waiting request, so the completion handler of a running job ends at its generation
    // check and starts nothing.
    replayPending_ = false;
    setReplayReport(nullptr);
    setIsSimulatingReplay(false);
    return;
  }
  setIsSimulatingReplay(true);
  if (replayInFlight_)
    return; // runs once the current run ends, with the newest inputs

  // Copied now, so switches changed during the run do not affect it. The braces fill the options
  // by position, so the order matters.
  const ShadowReplayOptions options{sortToolsDeterministically_, stripDynamicTimestamps_, injectMissingBreakpoints_,
                                    std::nullopt};
  // If the first request runs as generation 1, two more raise the counter to 3. When run 1 ends,
  // the pending flag starts one more run, which captures 3, still matches at its end and stores
  // its report.
  const uint64_t generation = replayGeneration_;
  replayInFlight_ = true;
  replayPending_ = false;
  tasks_.launch(
      tasks_.workPool(),
      [stores = stores_, chosen = library_.withCachedFullRecords(std::move(chosen)), options] {
        // The replay rewrites prompts: listed records get theirs from the store first.
        const std::vector<TraceRecord> traces = StoreOperations::fullRecords(stores, chosen);
        return std::make_shared<const ShadowReplayReport>(ShadowReplayEngine::simulate(traces, options));
      },
      [this, generation](background::Outcome<std::shared_ptr<const ShadowReplayReport>> outcome) {
        // Cleared before the restart, because startReplayRun returns early while it is set.
        replayInFlight_ = false;
        if (replayPending_) {
          // A newer request is waiting: run it now with the inputs of this moment.
          startReplayRun();
          return;
        }
        if (generation != replayGeneration_) {
          // Superseded without a successor (an empty scope or a clear): nothing runs any more.
          setIsSimulatingReplay(false);
          return;
        }
        // A failed run leaves the last report in place and only lowers the progress flag.
        if (outcome.ok())
          setReplayReport(*outcome.value);
        setIsSimulatingReplay(false);
      });
}

} // namespace quillbrook
