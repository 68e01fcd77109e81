#pragma once

// Shared by the AppState source files only.

#include "state/AppState.h"
#include "state/BackgroundWork.h"
#include "state/TraceQueries.h"

#include <QThreadPool>

#include <unordered_map>

namespace quillbrook {

inline QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Derived queries, cached per trace-list revision and their inputs.
struct AppState::QueryCache {
  // Search keys by record; records never change, so a key stays valid while its record lives.
  std::unordered_map<const TraceRecord*, std::pair<TracePtr, QString>> searchKeys;

  std::optional<uint64_t> filteredRevision;
  TraceFilter filteredInputs;
  TraceList filtered;
  TelemetryKPIs filteredKPIs;

  std::optional<uint64_t> providerRevision;
  std::vector<ProviderStat> providers;

  std::optional<uint64_t> sessionRevision;
  std::optional<ProviderKind> sessionProvider;
  std::vector<SessionSummary> sessions;

  const QString& keyOf(const TracePtr& trace) {
    auto it = searchKeys.find(trace.get());
    if (it == searchKeys.end()) {
      it = searchKeys.emplace(trace.get(), std::make_pair(trace, TraceQueries::searchKey(*trace))).first;
    }
    return it->second.second;
  }

  // Keys built on a worker: taken whole when none are cached yet, else merged.
  void adoptKeys(std::unordered_map<const TraceRecord*, std::pair<TracePtr, QString>> built) {
    if (searchKeys.empty()) {
      searchKeys = std::move(built);
      return;
    }
    searchKeys.merge(built);
  }

  // Drops keys of records no longer listed once the map outgrows the list.
  void pruneKeys(const TraceList& pool) {
    if (searchKeys.size() <= pool.size() * 2 + 64)
      return;
    std::unordered_map<const TraceRecord*, std::pair<TracePtr, QString>> kept;
    for (const TracePtr& trace : pool) {
      auto it = searchKeys.find(trace.get());
      if (it != searchKeys.end())
        kept.emplace(it->first, std::move(it->second));
    }
    searchKeys = std::move(kept);
  }
};

template <class Work, class Apply>
void AppState::launch(QThreadPool& pool, Work work, Apply apply) {
  ++pendingTasks_;
  background::run(pool, lifeToken_, std::move(work), [this, apply = std::move(apply)](auto outcome) mutable {
    --pendingTasks_;
    apply(std::move(outcome));
  });
}

} // namespace quillbrook
