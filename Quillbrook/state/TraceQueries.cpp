/*
 * Answers questions about lists of traces: which ones pass a filter and search text, in what order
 * they are shown, what they add up to per provider, per session or in total, and which one to
 * select next. The functions keep no state between calls and leave the pool they are given
 * unchanged; orderForDisplay alone rearranges its argument. A filtered view runs from the cheap
 * field tests through the text search to the ordering. Search text and search keys go through the
 * same folding, without which they would not match. Several functions count on a pool in ascending
 * order of time, as the insertion point keeps it.
 */
#include "state/TraceQueries.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <unordered_map>

namespace quillbrook {

namespace {
// The length is passed on because a string_view need not end in a zero.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString fromOptional(const std::optional<std::string>& text) { return text ? fromUtf8(*text) : QString(); }

bool isGraphemeBoundary(QTextBoundaryFinder& finder, qsizetype position) {
  finder.setPosition(position);
  return finder.isAtBoundary();
}

bool isASCII(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80)
      return false;
  }
  return true;
}

// Between two ASCII characters there is always a cluster boundary, except inside CR LF.
bool isASCIIBoundary(QStringView text, qsizetype i) {
  // Both ends of the text count as boundaries, which also keeps the two reads below in range.
  if (i <= 0 || i >= text.size())
    return true;
  const char16_t before = text[i - 1].unicode();
  const char16_t after = text[i].unicode();
  return before < 0x80 && after < 0x80 && !(before == u'\r' && after == u'\n');
}

// Lower-cased and NFC; ASCII text is NFC already and lower-cases byte by byte.
QString folded(QString text) {
  // The short way spares most plain text the Unicode tables, and both ways must agree on ASCII
  // because query and key may take different ones.
  if (isASCII(text)) {
    for (QChar& c : text) {
      // Upper and lower case lie 32 apart in ASCII: 'A' is 65 and 'a' is 97.
      if (c >= u'A' && c <= u'Z')
        c = QChar(c.unicode() + 32);
    }
    return text;
  }
  return text.toLower().normalized(QString::NormalizationForm_C);
}
} // namespace

// A provider with raw value "p" and session key "s1" give "p|s1". inSession takes the same format
// apart, so the two must change together.
std::string sessionBucketID(const TraceRecord& trace) {
  std::string id(trace.provider.rawValue());
  id += '|';
  id += trace.sessionKey;
  return id;
}

// The miss test comes first, so a miss that still read some tokens from the cache is shown as a
// miss, and cold is left for traces that are not misses but read nothing.
TraceVisualStatus visualStatus(const TraceRecord& trace) {
  if (isMiss(trace))
    return TraceVisualStatus::miss;
  if (trace.usage.cacheReadTokens < 1)
    return TraceVisualStatus::cold;
  return TraceVisualStatus::hit;
}

namespace TraceQueries {

QString normalizedQuery(const QString& searchText) { return folded(searchText.trimmed()); }

// The spaces keep the end of one field from running into the start of the next. An absent optional
// field adds only its space. Folding happens once, over the joined text.
QString searchKey(const TraceRecord& trace) {
  const QChar space(u' ');
  QString key;
  key += fromUtf8(trace.model) + space;
  key += fromUtf8(trace.sessionKey) + space;
  key += fromUtf8(trace.provider.displayName()) + space;
  key += fromUtf8(trace.requestPath) + space;
  key += fromUtf8(trace.diff.rootCause.title()) + space;
  key += fromUtf8(trace.diff.rootCause.rawValue()) + space;
  key += fromOptional(trace.diff.divergentJsonPath) + space;
  key += fromOptional(trace.diff.beforeSnippet) + space;
  key += fromOptional(trace.diff.afterSnippet);
  return folded(std::move(key));
}

// Both arguments must already be folded, since the search itself is exact. An empty query matches
// every key.
bool containsQuery(QStringView key, const QString& query) {
  if (query.isEmpty())
    return true;
  qsizetype from = 0;
  // Built only when the ASCII test cannot settle a match, and then kept for the later ones.
  std::optional<QTextBoundaryFinder> finder;
  const bool plain = isASCII(query);
  while (true) {
    const qsizetype at = key.indexOf(query, from);
    if (at < 0)
      return false;
    // This test can only accept. When a neighbour is not ASCII it says no, and the grapheme finder
    // below decides.
    if (plain && isASCIIBoundary(key, at) && isASCIIBoundary(key, at + query.size()))
      return true;
    // A match inside a cluster (a base letter whose accent follows) is not a match.
    if (!finder)
      finder.emplace(QTextBoundaryFinder::Grapheme, key.data(), key.size());
    if (isGraphemeBoundary(*finder, at) && isGraphemeBoundary(*finder, at + query.size()))
      return true;
    // Moves on by one code unit, not by the length of the query, so an overlapping match is still
    // tried: "aa" in "aaa" is looked for at 0 and then at 1.
    from = at + 1;
  }
}

namespace {
// sessionBucketID(trace) == id, without building the id.
bool inSession(const TraceRecord& trace, const std::string& id) {
  const std::string_view raw = trace.provider.rawValue();
  const std::string_view text(id);
  // The length test must stay first: it guarantees that the separator's position exists. With a
  // raw value of 6 characters and a key of 4, only an id of 11 goes on to the text comparisons.
  return text.size() == raw.size() + 1 + trace.sessionKey.size() && text.substr(0, raw.size()) == raw &&
         text[raw.size()] == '|' && text.substr(raw.size() + 1) == trace.sessionKey;
}
} // namespace

// An unset criterion lets everything through, and those that are set must all hold. The search
// text is not looked at here; `filtered` applies it afterwards.
bool passesFilters(const TraceRecord& trace, const TraceFilter& filter) {
  if (filter.provider && trace.provider != *filter.provider)
    return false;
  if (filter.sessionID && !inSession(trace, *filter.sessionID))
    return false;
  if (filter.missesOnly && !isMiss(trace))
    return false;
  if (filter.rootCause && trace.diff.rootCause != *filter.rootCause)
    return false;
  return true;
}

bool displaysBefore(const TraceRecord& a, size_t aIndex, const TraceRecord& b, size_t bIndex, bool ascending) {
  if (a.timestamp != b.timestamp)
    return ascending ? a.timestamp < b.timestamp : a.timestamp > b.timestamp;
  // The index decides ties the same way in both directions, which matches the order
  // orderForDisplay gives to equal times.
  return aIndex < bIndex;
}

TraceList filtered(const TraceList& pool, const TraceFilter& filter,
                   const std::function<const QString&(const TracePtr&)>& keyOf) {
  const QString query = normalizedQuery(filter.searchText);
  TraceList kept;
  for (const TracePtr& trace : pool) {
    if (!passesFilters(*trace, filter))
      continue;
    // The key is asked for only when there is a query and the cheaper tests have passed, so
    // `keyOf` may build it on demand. The reference it returns has to last only until this
    // comparison ends.
    if (!query.isEmpty() && !containsQuery(keyOf(trace), query))
      continue;
    kept.push_back(trace);
  }
  orderForDisplay(kept, filter.sortAscending);
  return kept;
}

void orderForDisplay(TraceList& kept, bool ascending) {
  // Equal timestamps keep pool order in both directions.
  if (std::is_sorted(kept.begin(), kept.end(),
                     [](const TracePtr& a, const TracePtr& b) { return a->timestamp < b->timestamp; })) {
    // The usual case, an ascending pool: newest first is the reverse with each run of equal times turned back.
    if (!ascending) {
      // Times 1, 2a, 2b, 3 become 3, 2b, 2a, 1, and turning the run of 2s back gives 3, 2a, 2b, 1.
      // Two linear passes replace a sort.
      std::reverse(kept.begin(), kept.end());
      for (auto run = kept.begin(); run != kept.end();) {
        auto end = std::find_if(run, kept.end(), [&](const TracePtr& t) { return t->timestamp != (*run)->timestamp; });
        std::reverse(run, end);
        run = end;
      }
    }
  } else if (ascending) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TracePtr& a, const TracePtr& b) { return a->timestamp < b->timestamp; });
  } else {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TracePtr& a, const TracePtr& b) { return a->timestamp > b->timestamp; });
  }
}

TraceList filtered(const TraceList& pool, const TraceFilter& filter) {
  QString scratch;
  // Each call overwrites the same string, which works because the overload above finishes with one
  // key before it asks for the next.
  return filtered(pool, filter, [&scratch](const TracePtr& trace) -> const QString& {
    scratch = searchKey(*trace);
    return scratch;
  });
}

namespace {
struct Sums {
  int64_t prompt = 0;
  int64_t cached = 0;
  void add(const TraceRecord& trace) {
    prompt += trace.usage.totalPromptTokens();
    cached += trace.usage.cacheReadTokens;
  }
  // With no prompt tokens the rate is 0, which avoids dividing by zero. The cap holds it at 1
  // should more tokens be reported as cached than as prompt.
  double rate() const {
    if (prompt < 1)
      return 0;
    return std::min(static_cast<double>(cached) / static_cast<double>(prompt), 1.0);
  }
};
} // namespace

// Sums first and divides once, so large requests weigh more: 100 of 100 cached and 0 of 900 give
// 0.1, where the mean of the two rates would be 0.5.
double tokenWeightedHitRate(const TraceList& traces) {
  Sums sums;
  for (const TracePtr& trace : traces)
    sums.add(*trace);
  return sums.rate();
}

// The result follows the order of allCases, not of the pool, and leaves out providers without
// traces.
std::vector<ProviderStat> providerStats(const TraceList& pool) {
  std::vector<ProviderStat> stats;
  for (ProviderKind provider : ProviderKind::allCases()) {
    Sums sums;
    int64_t count = 0;
    for (const TracePtr& trace : pool) {
      if (trace->provider != provider)
        continue;
      ++count;
      sums.add(*trace);
    }
    if (count > 0)
      stats.push_back({provider, count, sums.rate()});
  }
  return stats;
}

std::vector<SessionSummary> sessionSummaries(const TraceList& pool, std::optional<ProviderKind> provider) {
  struct Group {
    SessionSummary summary;
    Sums sums;
  };
  std::vector<Group> groups;
  // Maps a session id to its position in `groups`. Positions stay valid when the vector grows;
  // pointers into it would not.
  std::unordered_map<std::string, size_t> index;
  for (const TracePtr& trace : pool) {
    if (provider && trace->provider != *provider)
      continue;
    std::string id = sessionBucketID(*trace);
    // The map copies the key, so `id` is still whole and can be moved into the summary below. The
    // position offered is the one push_back fills next.
    auto [it, inserted] = index.try_emplace(id, groups.size());
    if (inserted) {
      Group group;
      group.summary.id = std::move(id);
      group.summary.provider = trace->provider;
      group.summary.sessionKey = trace->sessionKey;
      group.summary.latestTimestamp = trace->timestamp;
      groups.push_back(std::move(group));
    }
    Group& group = groups[it->second];
    ++group.summary.traceCount;
    group.summary.totalWastedUSD += trace->cost.wastedUSD;
    group.summary.totalSavedUSD += trace->cost.savedUSD;
    // Taking the maximum gives the right time even when the pool is not in time order.
    group.summary.latestTimestamp = std::max(group.summary.latestTimestamp, trace->timestamp);
    group.sums.add(*trace);
  }
  std::vector<SessionSummary> summaries;
  summaries.reserve(groups.size());
  for (Group& group : groups) {
    group.summary.hitRate = group.sums.rate();
    summaries.push_back(std::move(group.summary));
  }
  // The groups stand in the order their sessions first appeared, and the stable sort keeps that
  // order for equal times.
  std::stable_sort(summaries.begin(), summaries.end(), [](const SessionSummary& a, const SessionSummary& b) {
    return a.latestTimestamp > b.latestTimestamp;
  });
  return summaries;
}

TelemetryKPIs kpis(const TraceList& traces) {
  TelemetryKPIs result;
  std::vector<double> ttfts;
  for (const TracePtr& trace : traces) {
    ++result.requestCount;
    result.totalPromptTokens += trace->usage.totalPromptTokens();
    result.totalCachedTokens += trace->usage.cacheReadTokens;
    result.totalSavedUSD += trace->cost.savedUSD;
    result.totalWastedUSD += trace->cost.wastedUSD;
    if (isMiss(*trace))
      ++result.missCount;
    // Traces without this value stay out of the median but count in all the other figures.
    if (trace->ttftMs)
      ttfts.push_back(*trace->ttftMs);
  }
  if (result.totalPromptTokens > 0) {
    result.cacheHitRate =
        std::min(static_cast<double>(result.totalCachedTokens) / static_cast<double>(result.totalPromptTokens), 1.0);
  }
  if (!ttfts.empty()) {
    // Linear selection instead of a full sort: this runs on every refresh of the list.
    const size_t n = ttfts.size();
    // For 10, 40, 20, 30 this is position 2. After the selection it holds 30 with 10 and 20 before
    // it, so the median is (20 + 30) / 2 = 25. With an odd count the middle value is the answer
    // itself.
    const auto middle = ttfts.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(ttfts.begin(), middle, ttfts.end());
    const double upper = *middle;
    result.medianTTFTMs = n % 2 == 1 ? upper : (*std::max_element(ttfts.begin(), middle) + upper) / 2;
  }
  return result;
}

TracePtr findByID(const TraceList& pool, const UUID& id) {
  for (const TracePtr& trace : pool) {
    if (trace->id == id)
      return trace;
  }
  return nullptr;
}

// A selection that still exists is kept. Otherwise the first miss in pool order is taken, then the
// last trace, which is the newest in an ascending pool. An empty pool gives no selection.
std::optional<UUID> validSelection(const TraceList& pool, const std::optional<UUID>& current) {
  if (current && findByID(pool, *current))
    return current;
  for (const TracePtr& trace : pool) {
    if (isMiss(*trace))
      return trace->id;
  }
  if (!pool.empty())
    return pool.back()->id;
  return std::nullopt;
}

// Takes no account of a current selection, and its last resort is the first trace where
// validSelection takes the last.
std::optional<UUID> demoSelection(const TraceList& pool) {
  for (const TracePtr& trace : pool) {
    if (trace->diff.rootCause == RootCause::dynamicTimestampInSystem)
      return trace->id;
  }
  for (const TracePtr& trace : pool) {
    if (isMiss(*trace))
      return trace->id;
  }
  if (!pool.empty())
    return pool.front()->id;
  return std::nullopt;
}

TracePtr previousInSession(const TraceList& pool, const TraceRecord& trace) {
  const auto isSelf = [&](const TracePtr& t) { return t->id == trace.id; };
  // The pool is ascending by timestamp: the trace is among those of its own time
  // (the scan of the whole pool remains for a pool out of order).
  auto self = pool.rend();
  const auto [low, high] =
      std::equal_range(pool.begin(), pool.end(), trace.timestamp, [](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, TracePtr>)
          return a->timestamp < b;
        else
          return a < b->timestamp;
      });
  // In a pool out of order the two bounds may be meaningless, and a range built from crossed ones
  // could not be walked.
  if (low <= high) {
    const auto found = std::find_if(std::make_reverse_iterator(high), std::make_reverse_iterator(low), isSelf);
    if (found != std::make_reverse_iterator(low))
      self = found;
  }
  if (self == pool.rend())
    self = std::find_if(pool.rbegin(), pool.rend(), isSelf);
  // A trace that is not in the pool has no predecessor to offer.
  if (self == pool.rend())
    return nullptr;
  // Reverse iteration goes towards earlier entries, so the first match is the nearest one before
  // the trace.
  for (auto it = std::next(self); it != pool.rend(); ++it) {
    if ((*it)->provider == trace.provider && (*it)->sessionKey == trace.sessionKey)
      return *it;
  }
  return nullptr;
}

// With no current id, or one that is not in the list, the answer is the first entry whatever the
// step.
std::optional<UUID> neighbour(const TraceList& list, const std::optional<UUID>& current, int step) {
  if (list.empty())
    return std::nullopt;
  auto it = list.end();
  if (current)
    it = std::find_if(list.begin(), list.end(), [&](const TracePtr& t) { return t->id == *current; });
  if (it == list.end())
    return list.front()->id;
  // Signed, so that a step of -1 from position 0 gives -1 and is caught. Stepping past either end
  // keeps the current selection and does not wrap round: in a list of 3, +1 from position 2 stays
  // there.
  const auto index = static_cast<std::ptrdiff_t>(it - list.begin()) + step;
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(list.size()))
    return current;
  return list[static_cast<size_t>(index)]->id;
}

// Null, or a record with nothing to strip, comes back as the same pointer. Otherwise a copy is
// stripped, because the full record is shared and its other holders still need the prompt and
// headers.
TracePtr lightRecord(const TracePtr& full) {
  if (!full || (!full->canonicalPrompt && full->sanitizedHeaders.empty()))
    return full;
  auto light = std::make_shared<TraceRecord>(*full);
  light->canonicalPrompt.reset();
  light->sanitizedHeaders.clear();
  return light;
}

// Needs an ascending pool. In times 1, 2, 2, 3 a new 2 goes to position 3, behind its equals and
// before the 3.
TraceList::const_iterator insertionPoint(const TraceList& pool, Timestamp timestamp) {
  return std::upper_bound(pool.begin(), pool.end(), timestamp,
                          [](Timestamp value, const TracePtr& trace) { return value < trace->timestamp; });
}

} // namespace TraceQueries
} // namespace quillbrook
