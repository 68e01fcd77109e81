#pragma once

// The browser's derived queries over the trace list, cached per list revision
// and per filter, and kept current as traces arrive: a new trace updates the
// statistics of its provider and session and is tested against the filter on
// its own, instead of every query running over every trace again.

#include "state/TraceQueries.h"
#include "state/TraceSearchIndex.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillbrook {

class TraceQueryCache {
public:
  // `pool` already holds the new trace at `index`; `revision` is the list's revision now.
  void inserted(const TraceList& pool, size_t index, uint64_t revision);

  const TraceList& filtered(const TraceList& pool, uint64_t revision, const TraceFilter& inputs);
  // The KPIs of the list filtered() returned last.
  const TelemetryKPIs& filteredKPIs() const;
  const std::vector<ProviderStat>& providers(const TraceList& pool, uint64_t revision);
  // The token-weighted hit rate of the whole list, from the providers' sums.
  double overallHitRate(const TraceList& pool, uint64_t revision);
  const std::vector<SessionSummary>& sessions(const TraceList& pool, uint64_t revision,
                                              std::optional<ProviderKind> provider);

  // A search index built elsewhere (on a worker) for the list at `revision`.
  void adoptIndex(TraceSearchIndex index, uint64_t revision);
  bool hasIndex(uint64_t revision) const { return indexRevision_ == revision; }

private:
  // What the filters, the order and the figures read of one trace. Kept in
  // one array beside the pool, so a keystroke reads no trace record.
  struct TraceFacts {
    Timestamp timestamp{};
    int64_t prompt = 0;
    int64_t cached = 0;
    double saved = 0;
    double wasted = 0;
    double ttft = 0;
    ProviderKind provider = ProviderKind::custom;
    RootCause rootCause = RootCause::cacheHit;
    bool hasTTFT = false;
    bool miss = false;
    static TraceFacts of(const TraceRecord& trace);
  };

  // Running sums of the KPIs; the median of the first-token times is taken when asked.
  struct KPISums {
    TelemetryKPIs figures;
    std::vector<double> ttfts;
    mutable bool medianStale = false;
    void add(const TraceFacts& trace);
  };
  struct Group {
    SessionSummary summary;
    int64_t prompt = 0;
    int64_t cached = 0;
  };
  struct ProviderSums {
    int64_t count = 0;
    int64_t prompt = 0;
    int64_t cached = 0;
  };

  const TraceSearchIndex& indexFor(const TraceList& pool, uint64_t revision);
  const std::vector<TraceFacts>& factsFor(const TraceList& pool, uint64_t revision);
  bool passesFacts(const TraceList& pool, size_t index, const TraceFilter& inputs) const;
  void refilter(const TraceList& pool, const TraceFilter& inputs);
  void rebuildProviderList();
  void rebuildSessionList();

  TraceSearchIndex index_;
  std::optional<uint64_t> indexRevision_;

  std::vector<TraceFacts> facts_; // by place in the pool
  std::optional<uint64_t> factsRevision_;
  std::optional<uint64_t> filteredRevision_;
  TraceFilter filteredInputs_;
  QString filteredQuery_;
  TraceList filtered_;
  std::vector<size_t> filteredIndices_; // each listed trace's place in the pool
  mutable KPISums kpis_;

  std::optional<uint64_t> providerRevision_;
  std::unordered_map<int, ProviderSums> providerSums_; // by position in ProviderKind::allCases()
  std::vector<ProviderStat> providers_;

  std::optional<uint64_t> sessionRevision_;
  std::optional<ProviderKind> sessionProvider_;
  std::vector<Group> groups_; // in order of first appearance in the pool
  std::unordered_map<std::string, size_t> groupIndex_;
  std::vector<SessionSummary> sessions_;
};

} // namespace quillbrook
