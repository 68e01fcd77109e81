// The read side of AppState: filtered list, statistics, KPIs, navigation and
// the shadow replay run.

#include "state/AppState.h"
#include "state/AppStateInternal.h"
#include "state/StoreOperations.h"
#include "store/ShadowReplayEngine.h"

namespace quillbrook {

namespace {
// Typing one more ASCII character only narrows the matches: an ASCII character
// always starts a new cluster, so every match of the longer query is a match
// of the shorter one.
bool narrowsPrevious(const TraceFilter& previous, const TraceFilter& next) {
  TraceFilter same = next;
  same.searchText = previous.searchText;
  if (!(same == previous))
    return false;
  const QString before = TraceQueries::normalizedQuery(previous.searchText);
  const QString after = TraceQueries::normalizedQuery(next.searchText);
  if (before.isEmpty() || after.size() <= before.size() || !after.startsWith(before))
    return false;
  for (qsizetype i = before.size(); i < after.size(); ++i) {
    if (after[i].unicode() >= 0x80 || after[i] == u'\n')
      return false;
  }
  return true;
}
} // namespace

const TraceList& AppState::filteredTraces() const {
  QueryCache& cache = *queries_;
  TraceFilter inputs{selectedProvider_,  selectedSessionID_, missesOnly_,
                     selectedRootCause_, searchText_,        sortAscending_};
  if (cache.filteredRevision == tracesRevision_ && narrowsPrevious(cache.filteredInputs, inputs)) {
    const QString query = TraceQueries::normalizedQuery(inputs.searchText);
    TraceList kept;
    for (const TracePtr& trace : cache.filtered) {
      if (TraceQueries::containsQuery(cache.keyOf(trace), query))
        kept.push_back(trace);
    }
    cache.filtered = std::move(kept);
    cache.filteredKPIs = TraceQueries::kpis(cache.filtered);
    cache.filteredInputs = std::move(inputs);
  } else if (cache.filteredRevision != tracesRevision_ || !(cache.filteredInputs == inputs)) {
    cache.filtered = TraceQueries::filtered(allTraces_, inputs,
                                            [&cache](const TracePtr& t) -> const QString& { return cache.keyOf(t); });
    cache.filteredKPIs = TraceQueries::kpis(cache.filtered);
    cache.filteredInputs = std::move(inputs);
    cache.filteredRevision = tracesRevision_;
  }
  return cache.filtered;
}

const TelemetryKPIs& AppState::visibleKPIs() const {
  filteredTraces();
  return queries_->filteredKPIs;
}

const std::vector<ProviderStat>& AppState::providerStats() const {
  QueryCache& cache = *queries_;
  if (cache.providerRevision != tracesRevision_) {
    cache.providers = TraceQueries::providerStats(allTraces_);
    cache.providerRevision = tracesRevision_;
  }
  return cache.providers;
}

const std::vector<SessionSummary>& AppState::sessionSummaries() const {
  QueryCache& cache = *queries_;
  if (cache.sessionRevision != tracesRevision_ || cache.sessionProvider != selectedProvider_) {
    cache.sessions = TraceQueries::sessionSummaries(allTraces_, selectedProvider_);
    cache.sessionProvider = selectedProvider_;
    cache.sessionRevision = tracesRevision_;
  }
  return cache.sessions;
}

TelemetryKPIs AppState::kpis(const TraceList& traces) { return TraceQueries::kpis(traces); }

void AppState::selectPreviousTrace() {
  const TraceList& list = filteredTraces();
  if (list.empty())
    return;
  setSelectedTraceID(TraceQueries::neighbour(list, selectedTraceID_, -1));
}

void AppState::selectNextTrace() {
  const TraceList& list = filteredTraces();
  if (list.empty())
    return;
  setSelectedTraceID(TraceQueries::neighbour(list, selectedTraceID_, +1));
}

void AppState::runShadowReplay() {
  // A new request replaces any pending one and suppresses the running run's report.
  ++replayGeneration_;
  if (replayInFlight_) {
    replayPending_ = true;
    // The scope may already be empty: that clears the report at once.
  }
  startReplayRun();
}

void AppState::startReplayRun() {
  TraceList chosen;
  std::optional<std::string> scope;
  if (replayScopeCurrentSessionOnly_) {
    if (selectedSessionID_) {
      scope = selectedSessionID_;
    } else if (TracePtr selected = selectedTrace()) {
      scope = sessionBucketID(*selected);
    }
  }
  if (scope) {
    for (const TracePtr& trace : allTraces_) {
      if (sessionBucketID(*trace) == *scope)
        chosen.push_back(trace);
    }
  } else {
    chosen = allTraces_;
  }

  if (chosen.empty()) {
    replayPending_ = false;
    setReplayReport(nullptr);
    setIsSimulatingReplay(false);
    return;
  }
  setIsSimulatingReplay(true);
  if (replayInFlight_)
    return; // runs once the current run ends, with the newest inputs

  const ShadowReplayOptions options{sortToolsDeterministically_, stripDynamicTimestamps_, injectMissingBreakpoints_,
                                    std::nullopt};
  const uint64_t generation = replayGeneration_;
  replayInFlight_ = true;
  replayPending_ = false;
  launch(
      *workPool_,
      [stores = stores_, chosen = withCachedFullRecords(std::move(chosen)), options] {
        // The replay rewrites prompts: listed records get theirs from the store first.
        const std::vector<TraceRecord> traces = StoreOperations::fullRecords(stores, chosen);
        return std::make_shared<const ShadowReplayReport>(ShadowReplayEngine::simulate(traces, options));
      },
      [this, generation](background::Outcome<std::shared_ptr<const ShadowReplayReport>> outcome) {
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
        if (outcome.ok())
          setReplayReport(*outcome.value);
        setIsSimulatingReplay(false);
      });
}

} // namespace quillbrook
