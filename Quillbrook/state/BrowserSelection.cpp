// Filters, search and selection over the library, and the browser's derived
// lists and statistics.

#include "state/BrowserSelection.h"

#include "state/ChangeNotification.h"
#include "state/StateTasks.h"
#include "state/TraceLibrary.h"
#include "state/TraceQueryCache.h"

namespace quillbrook {

// The library and the task runner are kept by reference, so both must outlive this object.
BrowserSelection::BrowserSelection(const TraceLibrary& library, StateTasks& tasks, QObject* parent)
    : QObject(parent), library_(library), tasks_(tasks), queries_(std::make_unique<TraceQueryCache>()) {
  // A replaced list starts the index over from nothing, while a single insertion is only patched
  // into what is already cached.
  connect(&library_, &TraceLibrary::tracesReplaced, this, &BrowserSelection::prewarmSearchIndex);
  connect(&library_, &TraceLibrary::traceInserted, this, &BrowserSelection::noteInserted);
}

// Defined here because the header only forward-declares TraceQueryCache, and unique_ptr needs the
// complete type to delete it.
BrowserSelection::~BrowserSelection() = default;

void BrowserSelection::setSelectedProvider(std::optional<ProviderKind> value) {
  assignNotifying(this, selectedProvider_, value, &BrowserSelection::selectedProviderChanged);
}
void BrowserSelection::setSelectedSessionID(std::optional<std::string> value) {
  assignNotifying(this, selectedSessionID_, std::move(value), &BrowserSelection::selectedSessionIDChanged);
}
void BrowserSelection::setSearchText(QString value) {
  assignNotifying(this, searchText_, std::move(value), &BrowserSelection::searchTextChanged);
}
void BrowserSelection::setMissesOnly(bool value) {
  assignNotifying(this, missesOnly_, value, &BrowserSelection::missesOnlyChanged);
}
void BrowserSelection::setSelectedRootCause(std::optional<RootCause> value) {
  assignNotifying(this, selectedRootCause_, value, &BrowserSelection::selectedRootCauseChanged);
}
void BrowserSelection::setSortAscending(bool value) {
  assignNotifying(this, sortAscending_, value, &BrowserSelection::sortAscendingChanged);
}
void BrowserSelection::setSelectedTraceID(std::optional<UUID> value) {
  assignNotifying(this, selectedTraceID_, value, &BrowserSelection::selectedTraceIDChanged);
}
void BrowserSelection::setSearchFocusTrigger(int value) {
  assignNotifying(this, searchFocusTrigger_, value, &BrowserSelection::searchFocusTriggerChanged);
}

// Builds the search index for a large library on a worker. Each call raises the generation, so a
// build still running for an earlier list is dropped when it comes back.
void BrowserSelection::prewarmSearchIndex() {
  ++prewarmGeneration_;
  prewarming_ = false;
  arrivedDuringPrewarm_.clear();
  // The first keystroke of a search would otherwise build the whole index at once.
  if (library_.allTraces().size() < 1000)
    return;
  // From here until the result is applied, noteInserted() records every arrival for replay.
  prewarming_ = true;
  const uint64_t generation = prewarmGeneration_;
  // The worker gets its own copy of the list, so insertions on the main thread do not change what
  // it reads.
  tasks_.launch(
      tasks_.utilityPool(), [traces = library_.allTraces()] { return TraceSearchIndex::build(traces); },
      [this, generation](background::Outcome<TraceSearchIndex> outcome) {
        // This must come before anything else: the flag and the arrivals now belong to a newer
        // call.
        if (generation != prewarmGeneration_)
          return;
        prewarming_ = false;
        // Taken out before the early return below, so that the record is emptied even when the
        // built index is not used.
        auto arrived = std::move(arrivedDuringPrewarm_);
        arrivedDuringPrewarm_.clear();
        // A search in the meantime built its own; else catch up with what arrived since.
        if (!outcome.ok() || queries_->hasIndex(library_.revision()))
          return;
        TraceSearchIndex& index = *outcome.value;
        // Arrival order matters, because each position refers to the list as it stood at that
        // insertion. If X and then Y arrived at 0, replaying them in order gives Y, X, as in the
        // library.
        for (const auto& [at, trace] : arrived)
          index.insert(at, *trace);
        // A different count means the index does not describe the current list, so it is dropped.
        if (index.size() == library_.allTraces().size())
          queries_->adoptIndex(std::move(index), library_.revision());
      });
}

// Expects the library to hold the new trace already, since it is read back from the list by its
// position.
void BrowserSelection::noteInserted(size_t index) {
  const TraceList& pool = library_.allTraces();
  if (prewarming_)
    arrivedDuringPrewarm_.emplace_back(index, pool[index]);
  queries_->inserted(pool, index, library_.revision());
}

// ---- Selection --------------------------------------------------------------------

void BrowserSelection::ensureValidSelection() {
  // A selection still listed stays (looked up by id, not by a scan of the list).
  if (selectedTraceID_ && library_.traceByID(*selectedTraceID_))
    return;
  // Reached with no selection or with an id the library no longer has. The replacement is sought
  // in the whole library, whatever the filters hide.
  setSelectedTraceID(TraceQueries::validSelection(library_.allTraces(), selectedTraceID_));
}

// Looks in the library and not in the filtered list, so a selected trace that a filter hides is
// still returned.
TracePtr BrowserSelection::selectedTrace() const {
  if (!selectedTraceID_)
    return nullptr;
  return library_.traceByID(*selectedTraceID_);
}

TracePtr BrowserSelection::previousTraceInSession(const TraceRecord& trace) const {
  return TraceQueries::previousInSession(library_.allTraces(), trace);
}

// Steps through the list as filtered and sorted now; if it is empty, the selection stays as it is.
void BrowserSelection::selectPreviousTrace() {
  const TraceList& list = filteredTraces();
  if (list.empty())
    return;
  setSelectedTraceID(TraceQueries::neighbour(list, selectedTraceID_, -1));
}

void BrowserSelection::selectNextTrace() {
  const TraceList& list = filteredTraces();
  if (list.empty())
    return;
  setSelectedTraceID(TraceQueries::neighbour(list, selectedTraceID_, +1));
}

// ---- Queries ------------------------------------------------------------------------

const TraceList& BrowserSelection::filteredTraces() const {
  // The cached list depends on these inputs, so a new filter has to be added here to have an
  // effect.
  const TraceFilter inputs{selectedProvider_,  selectedSessionID_, missesOnly_,
                           selectedRootCause_, searchText_,        sortAscending_};
  return queries_->filtered(library_.allTraces(), library_.revision(), inputs);
}

const TelemetryKPIs& BrowserSelection::visibleKPIs() const {
  // Called only to bring the cached list up to date, so that the figures read next belong to the
  // current filters.
  filteredTraces();
  return queries_->filteredKPIs();
}

const std::vector<ProviderStat>& BrowserSelection::providerStats() const {
  return queries_->providers(library_.allTraces(), library_.revision());
}

double BrowserSelection::allTracesHitRate() const {
  return queries_->overallHitRate(library_.allTraces(), library_.revision());
}

// Of the filters, only the provider narrows the sessions.
const std::vector<SessionSummary>& BrowserSelection::sessionSummaries() const {
  return queries_->sessions(library_.allTraces(), library_.revision(), selectedProvider_);
}

TelemetryKPIs BrowserSelection::kpis(const TraceList& traces) { return TraceQueries::kpis(traces); }

} // namespace quillbrook
