#pragma once

// The derived queries of the browser, cached per trace-list revision and
// their inputs, with the search key of every listed record.

#include "state/TraceQueries.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillbrook {

class TraceQueryCache {
public:
  using KeyMap = std::unordered_map<const TraceRecord*, std::pair<TracePtr, QString>>;

  std::optional<uint64_t> filteredRevision;
  TraceFilter filteredInputs;
  TraceList filtered;
  TelemetryKPIs filteredKPIs;

  std::optional<uint64_t> providerRevision;
  std::vector<ProviderStat> providers;

  std::optional<uint64_t> sessionRevision;
  std::optional<ProviderKind> sessionProvider;
  std::vector<SessionSummary> sessions;

  // Search keys by record; records never change, so a key stays valid while its record lives.
  const QString& keyOf(const TracePtr& trace) {
    auto it = searchKeys_.find(trace.get());
    if (it == searchKeys_.end())
      it = searchKeys_.emplace(trace.get(), std::make_pair(trace, TraceQueries::searchKey(*trace))).first;
    return it->second.second;
  }

  static KeyMap buildKeys(const TraceList& traces) {
    KeyMap keys;
    keys.reserve(traces.size());
    for (const TracePtr& trace : traces)
      keys.emplace(trace.get(), std::make_pair(trace, TraceQueries::searchKey(*trace)));
    return keys;
  }

  // Keys built on a worker: taken whole when none are cached yet, else merged.
  void adoptKeys(KeyMap built) {
    if (searchKeys_.empty()) {
      searchKeys_ = std::move(built);
      return;
    }
    searchKeys_.merge(built);
  }

  // Drops keys of records no longer listed once the map outgrows the list.
  void pruneKeys(const TraceList& pool) {
    if (searchKeys_.size() <= pool.size() * 2 + 64)
      return;
    KeyMap kept;
    for (const TracePtr& trace : pool) {
      auto it = searchKeys_.find(trace.get());
      if (it != searchKeys_.end())
        kept.emplace(it->first, std::move(it->second));
    }
    searchKeys_ = std::move(kept);
  }

private:
  KeyMap searchKeys_;
};

} // namespace quillbrook
