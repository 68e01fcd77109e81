/*
 * Answers the browser's queries over the trace list from cached results, each stamped with the
 * list revision it was worked out for. A query compares its stamp with the caller's revision and
 * recomputes on a mismatch; filtered() can also shrink its last list when a longer search text
 * only narrows it. inserted() carries a result that is exactly one revision behind forward by the
 * new trace and leaves an older one to be rebuilt when next asked for. The facts and the filtered
 * indices hold places in the pool, so they mean something only beside the pool of their own
 * revision.
 */
#include "state/TraceQueryCache.h"

#include "state/GrowthRoom.h"

#include <algorithm>

namespace quillbrook {

namespace {
// Typing one more ASCII character only narrows the matches: an ASCII character
// always starts a new cluster, so every match of the longer query is a match
// of the shorter one.
bool narrowsPrevious(const TraceFilter& previous, const TraceFilter& next) {
  // All but the search text must be equal, since another provider or sort direction could need
  // traces or an order that the previous list does not have.
  TraceFilter same = next;
  same.searchText = previous.searchText;
  if (!(same == previous))
    return false;
  // Compares the normalised texts: "Ti" followed by "tim" is "ti" followed by "tim" and narrows,
  // while "ti" followed by "it" fails startsWith.
  const QString before = TraceQueries::normalizedQuery(previous.searchText);
  const QString after = TraceQueries::normalizedQuery(next.searchText);
  if (before.isEmpty() || after.size() <= before.size() || !after.startsWith(before))
    return false;
  // A line feed is ASCII but forms one cluster with a carriage return before it, so it is refused
  // like the non-ASCII units, which could attach to the last character of the shorter query.
  for (qsizetype i = before.size(); i < after.size(); ++i) {
    if (after[i].unicode() >= 0x80 || after[i] == u'\n')
      return false;
  }
  return true;
}

// Below one prompt token the rate is 0, which also keeps zero out of the division. More cached
// than prompt tokens is capped: 120 of 100 gives 1.0, not 1.2.
double rate(int64_t prompt, int64_t cached) {
  if (prompt < 1)
    return 0;
  return std::min(static_cast<double>(cached) / static_cast<double>(prompt), 1.0);
}

// The position is the key of providerSums_. A provider that allCases() does not list gives
// nullopt, and its traces then count in neither the provider list nor the overall rate.
std::optional<size_t> providerPosition(ProviderKind provider) {
  const auto all = ProviderKind::allCases();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == provider)
      return i;
  }
  return std::nullopt;
}

// The revision after `known` when exactly one change came in between.
bool oneBehind(const std::optional<uint64_t>& known, uint64_t revision) { return known && *known + 1 == revision; }
} // namespace

// A filter or figure that needs another field of the record must have it copied here too. A
// missing first-token time is stored as 0, so hasTTFT has to be asked before ttft is used.
TraceQueryCache::TraceFacts TraceQueryCache::TraceFacts::of(const TraceRecord& trace) {
  TraceFacts facts;
  facts.timestamp = trace.timestamp;
  facts.prompt = trace.usage.totalPromptTokens();
  facts.cached = trace.usage.cacheReadTokens;
  facts.saved = trace.cost.savedUSD;
  facts.wasted = trace.cost.wastedUSD;
  facts.hasTTFT = trace.ttftMs.has_value();
  facts.ttft = trace.ttftMs.value_or(0);
  facts.provider = trace.provider;
  facts.rootCause = trace.diff.rootCause;
  facts.miss = isMiss(trace);
  return facts;
}

// Leaves the hit rate and the median to filteredKPIs(), which derives them from the totals.
// Nothing can be taken out again, so a list that loses traces starts from an empty KPISums.
void TraceQueryCache::KPISums::add(const TraceFacts& trace) {
  ++figures.requestCount;
  figures.totalPromptTokens += trace.prompt;
  figures.totalCachedTokens += trace.cached;
  figures.totalSavedUSD += trace.saved;
  figures.totalWastedUSD += trace.wasted;
  if (trace.miss)
    ++figures.missCount;
  if (trace.hasTTFT) {
    ttfts.push_back(trace.ttft);
    medianStale = true;
  }
}

// The size is checked besides the revision, so that facts_[i] exists for each place in the pool.
// The returned reference shows the new contents after the next rebuild or insert.
const std::vector<TraceQueryCache::TraceFacts>& TraceQueryCache::factsFor(const TraceList& pool, uint64_t revision) {
  if (factsRevision_ != revision || facts_.size() != pool.size()) {
    facts_.clear();
    facts_.reserve(withGrowthRoom(pool.size()));
    for (const TracePtr& trace : pool)
      facts_.push_back(TraceFacts::of(*trace));
    factsRevision_ = revision;
  }
  return facts_;
}

bool TraceQueryCache::passesFacts(const TraceList& pool, size_t index, const TraceFilter& inputs) const {
  // A session is told by its key, which only the record holds.
  if (inputs.sessionID)
    return TraceQueries::passesFilters(*pool[index], inputs);
  // Reads facts_ as it stands, so factsFor() must have run for this pool first; refilter() sees to
  // that.
  const TraceFacts& facts = facts_[index];
  if (inputs.provider && facts.provider != *inputs.provider)
    return false;
  if (inputs.missesOnly && !facts.miss)
    return false;
  if (inputs.rootCause && facts.rootCause != *inputs.rootCause)
    return false;
  return true;
}

// Const for the caller, yet it completes the figures in the mutable kpis_. The median is worked
// out again only after add() has brought in a new time, and reordering ttfts does no harm because
// nothing depends on its order.
const TelemetryKPIs& TraceQueryCache::filteredKPIs() const {
  TelemetryKPIs& figures = kpis_.figures;
  figures.cacheHitRate = figures.totalPromptTokens > 0 ? rate(figures.totalPromptTokens, figures.totalCachedTokens) : 0;
  if (kpis_.medianStale) {
    kpis_.medianStale = false;
    std::vector<double>& ttfts = kpis_.ttfts;
    if (ttfts.empty()) {
      figures.medianTTFTMs.reset();
    } else {
      // Linear selection instead of a full sort: new times arrive with every live trace.
      const size_t n = ttfts.size();
      // After nth_element the values before the middle are no larger than it, so for an even count
      // the other middle value is their maximum. Of 40, 10, 30, 20 the upper middle is 30, the
      // largest before it 20, and the median 25.
      const auto middle = ttfts.begin() + static_cast<std::ptrdiff_t>(n / 2);
      std::nth_element(ttfts.begin(), middle, ttfts.end());
      const double upper = *middle;
      figures.medianTTFTMs = n % 2 == 1 ? upper : (*std::max_element(ttfts.begin(), middle) + upper) / 2;
    }
  }
  return figures;
}

// ---- Search index ---------------------------------------------------------------

void TraceQueryCache::adoptIndex(TraceSearchIndex index, uint64_t revision) {
  // Taken over unchecked here; indexFor() compares revision and size before use and builds a new
  // index if either differs.
  index_ = std::move(index);
  indexRevision_ = revision;
}

const TraceSearchIndex& TraceQueryCache::indexFor(const TraceList& pool, uint64_t revision) {
  if (indexRevision_ != revision || index_.size() != pool.size()) {
    index_ = TraceSearchIndex::build(pool);
    indexRevision_ = revision;
  }
  return index_;
}

// ---- Filtered list ----------------------------------------------------------------

const TraceList& TraceQueryCache::filtered(const TraceList& pool, uint64_t revision, const TraceFilter& inputs) {
  if (filteredRevision_ == revision && filteredInputs_ == inputs)
    return filtered_;
  // A space typed at either end searches for the same text.
  if (filteredRevision_ == revision) {
    // Borrowing the old search text makes the comparison cover just the other filters; the texts
    // are then compared in normalised form.
    TraceFilter same = inputs;
    same.searchText = filteredInputs_.searchText;
    if (same == filteredInputs_ && TraceQueries::normalizedQuery(inputs.searchText) == filteredQuery_) {
      // Remembers the text as typed, so the next call with it returns at the first comparison.
      filteredInputs_ = inputs;
      return filtered_;
    }
  }
  if (filteredRevision_ == revision && narrowsPrevious(filteredInputs_, inputs)) {
    const QString query = TraceQueries::normalizedQuery(inputs.searchText);
    const TraceSearchIndex& index = indexFor(pool, revision);
    const std::vector<TraceFacts>& facts = factsFor(pool, revision);
    // Only the traces already listed are tested, and keeping their order makes a new sort
    // unnecessary. The sums are built anew because dropped traces cannot be subtracted.
    TraceList kept;
    std::vector<size_t> keptIndices;
    kpis_ = {};
    for (size_t i = 0; i < filtered_.size(); ++i) {
      if (!index.keyContains(filteredIndices_[i], query))
        continue;
      kept.push_back(filtered_[i]);
      keptIndices.push_back(filteredIndices_[i]);
      kpis_.add(facts[filteredIndices_[i]]);
    }
    filtered_ = std::move(kept);
    filteredIndices_ = std::move(keptIndices);
    filteredQuery_ = query;
  } else {
    // Must be set before the call: refilter() dereferences filteredRevision_ to fetch the facts
    // and the index.
    filteredRevision_ = revision;
    refilter(pool, inputs);
  }
  filteredInputs_ = inputs;
  return filtered_;
}

void TraceQueryCache::refilter(const TraceList& pool, const TraceFilter& inputs) {
  filteredQuery_ = TraceQueries::normalizedQuery(inputs.searchText);
  const std::vector<TraceFacts>& facts = factsFor(pool, *filteredRevision_);
  // Holds places in the pool, ascending at first, because both the plain loop and matching()
  // deliver them in that order.
  std::vector<size_t> kept;
  const auto consider = [&](size_t i) {
    if (passesFacts(pool, i, inputs))
      kept.push_back(i);
  };
  if (filteredQuery_.isEmpty()) {
    kept.reserve(withGrowthRoom(pool.size()));
    for (size_t i = 0; i < pool.size(); ++i)
      consider(i);
  } else {
    for (size_t i : indexFor(pool, *filteredRevision_).matching(filteredQuery_))
      consider(i);
  }

  // A pool in time order, the usual case for insertionPoint(), needs one linear check here and no
  // sort.
  const bool ascendingPool = std::is_sorted(
      kept.begin(), kept.end(), [&](size_t a, size_t b) { return facts[a].timestamp < facts[b].timestamp; });
  if (!ascendingPool) {
    // The pool places settle equal timestamps, so no two entries tie and an unstable sort gives a
    // definite order.
    std::sort(kept.begin(), kept.end(), [&](size_t a, size_t b) {
      return TraceQueries::displaysBefore(*pool[a], a, *pool[b], b, inputs.sortAscending);
    });
  } else if (!inputs.sortAscending) {
    // Newest first: the reverse, with each run of equal times turned back to pool order.
    std::reverse(kept.begin(), kept.end());
    // With times 1, 2, 2, 3 at places 0 to 3 the reverse is 3, 2, 1, 0; turning back the run of
    // equal times gives 3, 1, 2, 0.
    for (auto run = kept.begin(); run != kept.end();) {
      auto end = std::find_if(run, kept.end(), [&](size_t i) { return facts[i].timestamp != facts[*run].timestamp; });
      std::reverse(run, end);
      run = end;
    }
  }

  filtered_.clear();
  filtered_.reserve(withGrowthRoom(kept.size()));
  // The reserved room goes along when kept is moved into filteredIndices_, where inserted() later
  // adds entries.
  kept.reserve(withGrowthRoom(kept.size()));
  kpis_ = {};
  for (size_t i : kept) {
    filtered_.push_back(pool[i]);
    kpis_.add(facts[i]);
  }
  // filtered_ and filteredIndices_ run in parallel: entry i of one belongs to entry i of the
  // other, and each change must touch both.
  filteredIndices_ = std::move(kept);
}

// ---- Statistics ---------------------------------------------------------------------

const std::vector<ProviderStat>& TraceQueryCache::providers(const TraceList& pool, uint64_t revision) {
  if (providerRevision_ != revision) {
    providerSums_.clear();
    for (const TracePtr& trace : pool) {
      if (const auto position = providerPosition(trace->provider)) {
        ProviderSums& sums = providerSums_[static_cast<int>(*position)];
        ++sums.count;
        sums.prompt += trace->usage.totalPromptTokens();
        sums.cached += trace->usage.cacheReadTokens;
      }
    }
    rebuildProviderList();
    providerRevision_ = revision;
  }
  return providers_;
}

double TraceQueryCache::overallHitRate(const TraceList& pool, uint64_t revision) {
  // Called for its effect: it brings providerSums_ up to this revision before they are added up.
  providers(pool, revision);
  int64_t prompt = 0;
  int64_t cached = 0;
  // Adding tokens, not averaging rates, weights each provider by its traffic: 90 of 100 and 0 of
  // 900 give 0.09, not 0.45.
  for (const auto& [position, sums] : providerSums_) {
    prompt += sums.prompt;
    cached += sums.cached;
  }
  return rate(prompt, cached);
}

// Walks allCases() and not the map, whose order is unspecified, so the list keeps a fixed order.
// Providers without traces are left out.
void TraceQueryCache::rebuildProviderList() {
  providers_.clear();
  const auto all = ProviderKind::allCases();
  for (size_t i = 0; i < all.size(); ++i) {
    const auto it = providerSums_.find(static_cast<int>(i));
    if (it != providerSums_.end() && it->second.count > 0)
      providers_.push_back({all[i], it->second.count, rate(it->second.prompt, it->second.cached)});
  }
}

namespace {
// Shared by the full pass and inserted(), so both count alike. The hit rate is not set here;
// rebuildSessionList() derives it from the two token sums.
void addToGroup(SessionSummary& summary, int64_t& prompt, int64_t& cached, const TraceRecord& trace) {
  ++summary.traceCount;
  summary.totalWastedUSD += trace.cost.wastedUSD;
  summary.totalSavedUSD += trace.cost.savedUSD;
  summary.latestTimestamp = std::max(summary.latestTimestamp, trace.timestamp);
  prompt += trace.usage.totalPromptTokens();
  cached += trace.usage.cacheReadTokens;
}
} // namespace

const std::vector<SessionSummary>& TraceQueryCache::sessions(const TraceList& pool, uint64_t revision,
                                                             std::optional<ProviderKind> provider) {
  if (sessionRevision_ == revision && sessionProvider_ == provider)
    return sessions_;
  groups_.clear();
  groupIndex_.clear();
  for (const TracePtr& trace : pool) {
    if (provider && trace->provider != *provider)
      continue;
    std::string id = sessionBucketID(*trace);
    // The value offered is the place the new group will get. For a known session try_emplace
    // changes nothing and returns the existing place.
    auto [it, added] = groupIndex_.try_emplace(std::move(id), groups_.size());
    if (added) {
      Group group;
      group.summary.id = it->first;
      group.summary.provider = trace->provider;
      group.summary.sessionKey = trace->sessionKey;
      // Seeds the maximum in addToGroup() with a time of this very session.
      group.summary.latestTimestamp = trace->timestamp;
      groups_.push_back(std::move(group));
    }
    // Looked up after the push_back, which may move the groups and would invalidate an earlier
    // reference.
    Group& group = groups_[it->second];
    addToGroup(group.summary, group.prompt, group.cached, *trace);
  }
  rebuildSessionList();
  sessionRevision_ = revision;
  sessionProvider_ = provider;
  return sessions_;
}

// Sorts a copy and leaves groups_ in order of first appearance, because groupIndex_ stores places
// in groups_. The stable sort keeps that order among sessions with the same latest time.
void TraceQueryCache::rebuildSessionList() {
  sessions_.clear();
  sessions_.reserve(groups_.size());
  for (const Group& group : groups_) {
    sessions_.push_back(group.summary);
    sessions_.back().hitRate = rate(group.prompt, group.cached);
  }
  std::stable_sort(sessions_.begin(), sessions_.end(), [](const SessionSummary& a, const SessionSummary& b) {
    return a.latestTimestamp > b.latestTimestamp;
  });
}

// ---- One new trace --------------------------------------------------------------------

void TraceQueryCache::inserted(const TraceList& pool, size_t index, uint64_t revision) {
  const TraceRecord& trace = *pool[index];

  // The index goes first because the search test further down reads the new trace's key from it.
  // With the list at revision 7 an index at 6 is extended, while one at 5 is left for indexFor()
  // to rebuild.
  const bool indexCurrent = oneBehind(indexRevision_, revision) && index_.size() + 1 == pool.size();
  if (indexCurrent) {
    index_.insert(index, trace);
    indexRevision_ = revision;
  }

  if (oneBehind(factsRevision_, revision) && facts_.size() + 1 == pool.size()) {
    facts_.insert(facts_.begin() + static_cast<std::ptrdiff_t>(index), TraceFacts::of(trace));
    factsRevision_ = revision;
  }

  if (oneBehind(filteredRevision_, revision)) {
    // A trace at the end moves no listed one.
    if (index + 1 < pool.size()) {
      // Places at or after the insertion move up by one: inserting at 3 turns 2, 3, 5 into 2, 4,
      // 6. This has to happen before the search below compares places.
      for (size_t& listed : filteredIndices_) {
        if (listed >= index)
          ++listed;
      }
    }
    bool passes = TraceQueries::passesFilters(trace, filteredInputs_);
    if (passes && !filteredQuery_.isEmpty()) {
      passes = indexCurrent ? TraceQueries::containsQuery(index_.keyAt(index), filteredQuery_)
                            : TraceQueries::containsQuery(TraceQueries::searchKey(trace), filteredQuery_);
    }
    if (passes) {
      const bool ascending = filteredInputs_.sortAscending;
      // Binary search for the first listed trace that does not display before the new one; entries
      // below low do, entries from high on do not.
      size_t low = 0;
      size_t high = filtered_.size();
      while (low < high) {
        const size_t mid = (low + high) / 2;
        if (TraceQueries::displaysBefore(*filtered_[mid], filteredIndices_[mid], trace, index, ascending))
          low = mid + 1;
        else
          high = mid;
      }
      filtered_.insert(filtered_.begin() + static_cast<std::ptrdiff_t>(low), pool[index]);
      filteredIndices_.insert(filteredIndices_.begin() + static_cast<std::ptrdiff_t>(low), index);
      kpis_.add(TraceFacts::of(trace));
    }
    // Advanced even when the trace fails the filter, since the list is then right for the new
    // revision as it stands.
    filteredRevision_ = revision;
  }

  if (oneBehind(providerRevision_, revision)) {
    if (const auto position = providerPosition(trace.provider)) {
      ProviderSums& sums = providerSums_[static_cast<int>(*position)];
      ++sums.count;
      sums.prompt += trace.usage.totalPromptTokens();
      sums.cached += trace.usage.cacheReadTokens;
      rebuildProviderList();
    }
    providerRevision_ = revision;
  }

  // Sessions are ordered by first appearance before their sort: only a trace
  // at the end of the pool keeps that order as it was.
  if (oneBehind(sessionRevision_, revision) && index + 1 == pool.size()) {
    // A trace of another provider leaves the list unchanged, and only the revision moves on. A
    // trace inserted before the end skips this block, so the next sessions() call groups the whole
    // pool again.
    if (!sessionProvider_ || trace.provider == *sessionProvider_) {
      std::string id = sessionBucketID(trace);
      auto [it, added] = groupIndex_.try_emplace(std::move(id), groups_.size());
      if (added) {
        Group group;
        group.summary.id = it->first;
        group.summary.provider = trace.provider;
        group.summary.sessionKey = trace.sessionKey;
        group.summary.latestTimestamp = trace.timestamp;
        groups_.push_back(std::move(group));
      }
      Group& group = groups_[it->second];
      addToGroup(group.summary, group.prompt, group.cached, trace);
      rebuildSessionList();
    }
    sessionRevision_ = revision;
  }
}

} // namespace quillbrook
