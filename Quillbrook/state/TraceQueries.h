#pragma once

// The read side of the trace list as pure functions: filters and search,
// provider and session statistics, telemetry figures and the selection rules.
// BrowserSelection caches their results per revision of the trace list.

#include "analysis/RootCause.h"
#include "analysis/TraceRecord.h"
#include "state/UIModelTypes.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook {

using TracePtr = std::shared_ptr<const TraceRecord>;
using TraceList = std::vector<TracePtr>;

// provider raw value + "|" + session key, unescaped: the application's identity of a session.
std::string sessionBucketID(const TraceRecord& trace);
TraceVisualStatus visualStatus(const TraceRecord& trace);
inline bool isMiss(const TraceRecord& trace) { return trace.diff.rootCause != RootCause::cacheHit; }

struct TraceFilter {
  std::optional<ProviderKind> provider;
  std::optional<std::string> sessionID;
  bool missesOnly = false;
  std::optional<RootCause> rootCause;
  QString searchText; // as typed; normalised by the query
  bool sortAscending = false;
  friend bool operator==(const TraceFilter&, const TraceFilter&) = default;
};

namespace TraceQueries {

// Trimmed, lower-cased with the Unicode default mapping, NFC.
QString normalizedQuery(const QString& searchText);
// The nine searchable fields joined by one space, lower-cased, NFC.
QString searchKey(const TraceRecord& trace);
// Substring match under canonical equivalence, on grapheme boundaries.
// Both arguments come normalised (normalizedQuery, searchKey).
bool containsQuery(QStringView key, const QString& query);

// Every filter but the search: provider, session, misses only, root cause.
bool passesFilters(const TraceRecord& trace, const TraceFilter& filter);
// Display order: by timestamp in the filter's direction, equal timestamps in pool order.
// `aIndex` and `bIndex` are the two traces' places in the pool.
bool displaysBefore(const TraceRecord& a, size_t aIndex, const TraceRecord& b, size_t bIndex, bool ascending);
// Turns a list in pool order into display order.
void orderForDisplay(TraceList& kept, bool ascending);

// `keyOf` gives a trace's search key (callers cache them; records are immutable).
TraceList filtered(const TraceList& pool, const TraceFilter& filter,
                   const std::function<const QString&(const TracePtr&)>& keyOf);
TraceList filtered(const TraceList& pool, const TraceFilter& filter);

// Token-weighted: sum of cache reads over sum of prompt tokens, at most 1, 0 below one prompt token.
double tokenWeightedHitRate(const TraceList& traces);
std::vector<ProviderStat> providerStats(const TraceList& pool);
std::vector<SessionSummary> sessionSummaries(const TraceList& pool, std::optional<ProviderKind> provider);
TelemetryKPIs kpis(const TraceList& traces);

// Keeps a selection that is still listed; else the oldest miss; else the newest trace; else none.
std::optional<UUID> validSelection(const TraceList& pool, const std::optional<UUID>& current);
// After a demo load: the first dynamic-timestamp trace, else the first miss, else the first trace.
std::optional<UUID> demoSelection(const TraceList& pool);
// The latest earlier turn with the same provider and session key (model ignored).
TracePtr previousInSession(const TraceList& pool, const TraceRecord& trace);
TracePtr findByID(const TraceList& pool, const UUID& id);
// Previous / next row of `list` (display order); the top row when nothing listed is selected.
std::optional<UUID> neighbour(const TraceList& list, const std::optional<UUID>& current, int step);
// The record as the list keeps it: no canonical prompt, no headers (both load by id).
TracePtr lightRecord(const TracePtr& full);
// Where a trace with this timestamp goes so the pool stays ascending, after equal timestamps.
TraceList::const_iterator insertionPoint(const TraceList& pool, Timestamp timestamp);

} // namespace TraceQueries
} // namespace quillbrook
