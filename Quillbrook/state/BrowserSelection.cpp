// Filters, search and selection over the library, and the browser's derived
// lists and statistics.

#include "state/BrowserSelection.h"

#include "state/ChangeNotification.h"
#include "state/StateTasks.h"
#include "state/TraceLibrary.h"
#include "state/TraceQueryCache.h"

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

BrowserSelection::BrowserSelection(const TraceLibrary& library, StateTasks& tasks, QObject* parent)
    : QObject(parent), library_(library), tasks_(tasks), queries_(std::make_unique<TraceQueryCache>()) {
  connect(&library_, &TraceLibrary::tracesReplaced, this, &BrowserSelection::prewarmSearchKeys);
  connect(&library_, &TraceLibrary::allTracesChanged, this, [this] { queries_->pruneKeys(library_.allTraces()); });
}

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

void BrowserSelection::prewarmSearchKeys() {
  // The first keystroke of a search would otherwise build every key at once.
  if (library_.allTraces().size() < 1000)
    return;
  tasks_.launch(
      tasks_.utilityPool(), [traces = library_.allTraces()] { return TraceQueryCache::buildKeys(traces); },
      [this](background::Outcome<TraceQueryCache::KeyMap> outcome) {
        if (outcome.ok())
          queries_->adoptKeys(std::move(*outcome.value));
      });
}

// ---- Selection --------------------------------------------------------------------

void BrowserSelection::ensureValidSelection() {
  setSelectedTraceID(TraceQueries::validSelection(library_.allTraces(), selectedTraceID_));
}

TracePtr BrowserSelection::selectedTrace() const {
  if (!selectedTraceID_)
    return nullptr;
  return TraceQueries::findByID(library_.allTraces(), *selectedTraceID_);
}

TracePtr BrowserSelection::previousTraceInSession(const TraceRecord& trace) const {
  return TraceQueries::previousInSession(library_.allTraces(), trace);
}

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
  TraceQueryCache& cache = *queries_;
  const uint64_t revision = library_.revision();
  TraceFilter inputs{selectedProvider_,  selectedSessionID_, missesOnly_,
                     selectedRootCause_, searchText_,        sortAscending_};
  if (cache.filteredRevision == revision && narrowsPrevious(cache.filteredInputs, inputs)) {
    const QString query = TraceQueries::normalizedQuery(inputs.searchText);
    TraceList kept;
    for (const TracePtr& trace : cache.filtered) {
      if (TraceQueries::containsQuery(cache.keyOf(trace), query))
        kept.push_back(trace);
    }
    cache.filtered = std::move(kept);
    cache.filteredKPIs = TraceQueries::kpis(cache.filtered);
    cache.filteredInputs = std::move(inputs);
  } else if (cache.filteredRevision != revision || !(cache.filteredInputs == inputs)) {
    cache.filtered = TraceQueries::filtered(library_.allTraces(), inputs,
                                            [&cache](const TracePtr& t) -> const QString& { return cache.keyOf(t); });
    cache.filteredKPIs = TraceQueries::kpis(cache.filtered);
    cache.filteredInputs = std::move(inputs);
    cache.filteredRevision = revision;
  }
  return cache.filtered;
}

const TelemetryKPIs& BrowserSelection::visibleKPIs() const {
  filteredTraces();
  return queries_->filteredKPIs;
}

const std::vector<ProviderStat>& BrowserSelection::providerStats() const {
  TraceQueryCache& cache = *queries_;
  if (cache.providerRevision != library_.revision()) {
    cache.providers = TraceQueries::providerStats(library_.allTraces());
    cache.providerRevision = library_.revision();
  }
  return cache.providers;
}

const std::vector<SessionSummary>& BrowserSelection::sessionSummaries() const {
  TraceQueryCache& cache = *queries_;
  if (cache.sessionRevision != library_.revision() || cache.sessionProvider != selectedProvider_) {
    cache.sessions = TraceQueries::sessionSummaries(library_.allTraces(), selectedProvider_);
    cache.sessionProvider = selectedProvider_;
    cache.sessionRevision = library_.revision();
  }
  return cache.sessions;
}

TelemetryKPIs BrowserSelection::kpis(const TraceList& traces) { return TraceQueries::kpis(traces); }

} // namespace quillbrook
