/*
 * Decides why a turn did or did not reuse the provider's prompt cache. After the first-turn and
 * model-change cases, diagnose measures the bytes shared by the two canonical prompts, or by their
 * leading static parts when the provider holds the history. If nothing diverged, judgeExtension
 * weighs elapsed time, reported usage and breakpoints; otherwise judgeDivergence locates the first
 * differing byte and classifies it. Results are filled in along the way and leave through finish,
 * which needs the root cause and path to be set already. The only shared state is the pattern
 * table, built on first use and only read afterwards.
 */
#include "analysis/PrefixDiffEngine.h"

#include "support/NumberText.h"
#include "support/Saturating.h"
#include "support/Text.h"
#include "support/Timestamp.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace quillbrook::PrefixDiffEngine {
namespace {

using PatternTable = std::vector<std::unique_ptr<icu::RegexPattern>>;

// A function-local static is initialised once even when several threads arrive together. The
// compiled patterns are then shared as const, and each search makes its own matcher.
const PatternTable& dynamicPatterns() {
  static const PatternTable table = [] {
    static constexpr const char* kPatterns[] = {
        R"(\b20\d{2}[-/]\d{2}[-/]\d{2}(?:[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)?\b)",
        R"(\b\d{2}:\d{2}:\d{2}(?:\.\d+)?\b)",
        R"(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)",
        R"(\b1[6-9]\d{8}(?:\d{3})?\b)",
        R"((?i)(?:request_id|trace_id|nonce|session_nonce|timestamp|current_time)\s*[:=]\s*[A-Za-z0-9_.:-]{4,})",
    };
    PatternTable patterns;
    for (const char* source : kPatterns) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      std::unique_ptr<icu::RegexPattern> pattern(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status));
      if (U_SUCCESS(status) && pattern)
        patterns.push_back(std::move(pattern)); // a pattern that fails to compile is left out
    }
    return patterns;
  }();
  return table;
}

int64_t size(std::string_view s) { return static_cast<int64_t>(s.size()); }

// `limit` must not exceed the shorter length, or the index would run below zero. Callers pass the
// shorter length less the common prefix, so no byte counts in both prefix and suffix.
int64_t commonSuffixLength(std::string_view a, std::string_view b, int64_t limit) {
  int64_t s = 0;
  const int64_t na = size(a), nb = size(b);
  while (s < limit && a[static_cast<size_t>(na - 1 - s)] == b[static_cast<size_t>(nb - 1 - s)])
    ++s;
  return s;
}

// Bytes to tokens at four bytes each, rounded up: 8 gives 2 and 9 gives 3. The saturating add
// keeps a length near the maximum from overflowing.
int64_t ceilQuarter(int64_t n) { return saturating::add(n, 3) / 4; }

std::string systemText(const CanonicalPrompt& prompt) {
  std::string out;
  bool first = true;
  for (const auto& s : prompt.segments) {
    if (s.role != SegmentRole::system)
      continue;
    // A flag rather than a test for empty output: a first segment with empty text still gets its
    // separator.
    if (!first)
      out += '\n';
    first = false;
    out += s.value.plainTextSummary();
  }
  return out;
}

std::string elapsedText(double elapsed, double ttl) {
  std::string out = "elapsed=";
  // Saturates for absurd gaps between stored timestamps.
  out += numbertext::formatInteger(saturating::truncateToInt64(elapsed));
  out += "s (limit=";
  out += numbertext::formatInteger(saturating::truncateToInt64(ttl));
  out += "s)";
  return out;
}

// Must come last, because the suggestion is derived from the root cause and the divergent path.
PrefixDiffResult finish(PrefixDiffResult r, ProviderKind provider) {
  r.fixSuggestion = r.rootCause.remediationSuggestion(
      provider, r.divergentJsonPath ? std::optional<std::string_view>(*r.divergentJsonPath) : std::nullopt);
  return r;
}

int64_t usageTotal(const std::optional<TokenUsage>& usage) { return usage ? usage->totalPromptTokens() : 0; }

} // namespace

// With no prompt to take a provider from, the suggestion is asked for the custom kind.
PrefixDiffResult withoutPrompt() {
  PrefixDiffResult r;
  r.rootCause = RootCause::cacheHit;
  return finish(std::move(r), ProviderKind::custom);
}

int64_t longestCommonPrefixLength(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  // Whole blocks through memcmp (vectorised), then words, then bytes.
  constexpr size_t kBlock = 4096;
  // Stops at the first block that differs without skipping it, so the word loop below finds the
  // byte inside it.
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0)
    i += kBlock;
  for (; i + 8 <= n; i += 8) {
    uint64_t wa, wb;
    std::memcpy(&wa, a.data() + i, 8);
    std::memcpy(&wb, b.data() + i, 8);
    if (wa != wb) {
      // The lowest set bit lies in the first differing byte on a little-endian machine. A
      // difference of 0x120000 has 17 trailing zeros, and 17 / 8 gives byte 2. On a big-endian
      // machine the first byte is the highest, so leading zeros are counted.
      const uint64_t diff = wa ^ wb;
      if constexpr (std::endian::native == std::endian::little)
        return static_cast<int64_t>(i + static_cast<size_t>(std::countr_zero(diff)) / 8);
      else
        return static_cast<int64_t>(i + static_cast<size_t>(std::countl_zero(diff)) / 8);
    }
  }
  while (i < n && a[i] == b[i])
    ++i;
  return static_cast<int64_t>(i);
}

std::string extractUTF8Snippet(std::string_view data, int64_t around, int64_t radius) {
  if (data.empty())
    return {};
  const int64_t count = size(data);
  const int64_t centre = std::clamp<int64_t>(around, 0, count);
  // Limiting the radius to the data's length keeps centre + r from overflowing. With 200 bytes,
  // around 100 and radius 48, the excerpt covers bytes 52 to 147.
  const int64_t r = std::clamp<int64_t>(radius, 0, count);
  int64_t start = std::max<int64_t>(0, centre - r);
  int64_t end = std::min(centre + r, count);
  auto continuation = [&](int64_t i) { return (static_cast<uint8_t>(data[static_cast<size_t>(i)]) & 0xC0) == 0x80; };
  if (start < end) {
    // Bytes of the form 10xxxxxx continue a character. The start moves forward past them, and the
    // exclusive end moves back to the first byte of the character it would have split, which is
    // then left out.
    while (start < end && continuation(start))
      ++start;
    if (start < end)
      while (end < count && end > start && continuation(end))
        --end;
  }
  std::string excerpt;
  if (start < end)
    excerpt = text::decodeUTF8Replacing(data.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  std::string out;
  out.reserve(excerpt.size() + 8);
  if (start > 0)
    out += kCutMarker;
  // Line feeds are escaped and carriage returns dropped, so the excerpt stays on one line.
  for (char c : excerpt) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  if (end < count)
    out += kCutMarker;
  return out;
}

double stringSimilarityRatio(std::string_view a, std::string_view b) noexcept {
  const int64_t longer = std::max(size(a), size(b));
  if (longer == 0)
    return 1.0;
  const int64_t p = longestCommonPrefixLength(a, b);
  // Only what the prefix left over may count as suffix. For "aa" and "aaa" the prefix is 2, the
  // limit 0 and the ratio 2/3; without the limit it would exceed 1.
  const int64_t s = commonSuffixLength(a, b, std::min(size(a), size(b)) - p);
  return static_cast<double>(p + s) / static_cast<double>(longer);
}

bool matchesDynamicPattern(std::string_view text) {
  if (text.empty())
    return false;
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (const auto& pattern : dynamicPatterns()) {
    // A fresh status for each pattern: ICU calls do nothing when handed a failed one, so one error
    // would silence the patterns after it. The matcher refers to `input` without copying it, so
    // `input` must outlive it.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_SUCCESS(status) && matcher && matcher->find(status) && U_SUCCESS(status))
      return true;
  }
  return false;
}

namespace detail {

// Searches only around the differing middle. With prefix 1000, suffix 500 and a text of 1510
// bytes, the window is 984 to 1026. The margin restores shared characters a pattern needs:
// 2024-01-15 and 2024-01-16 differ in the last digit alone.
bool matchesDynamicPatternInDifference(std::string_view x, std::string_view y) {
  const int64_t p = longestCommonPrefixLength(x, y);
  const int64_t s = commonSuffixLength(x, y, std::min(size(x), size(y)) - p);
  const int64_t start = std::max<int64_t>(0, p - kDifferenceMargin);
  auto window = [&](std::string_view t) {
    const int64_t end = std::min({start + kDifferenceWindowCap, size(t) - s + kDifferenceMargin, size(t)});
    if (end <= start)
      return std::string();
    return text::decodeUTF8Replacing(t.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  };
  return matchesDynamicPattern(window(x)) || matchesDynamicPattern(window(y));
}

// Without reported usage this is false: the absence of cache activity has to be reported, not
// assumed.
bool isMissingBreakpoint(const CanonicalPrompt& current, const std::optional<TokenUsage>& usage) {
  return current.cacheBreakpoints.empty() && usage && usage->cacheCreationTokens == 0 && usage->cacheReadTokens == 0;
}

// Takes the last segment of the first role present, trying tools, then system, then messages. The
// fixed path serves a prompt with no segment of these roles.
std::string suggestedBreakpointPath(const CanonicalPrompt& prompt) {
  for (SegmentRole role : {SegmentRole::tools, SegmentRole::system, SegmentRole::message})
    for (auto it = prompt.segments.rbegin(); it != prompt.segments.rend(); ++it)
      if (it->role == role)
        return it->jsonPath + ".cache_control";
  return "system[0].cache_control";
}

PrefixDiffResult diagnoseInitialTurn(const CanonicalPrompt& current, const std::optional<TokenUsage>& usage) {
  PrefixDiffResult r;
  r.currentBytesCount = std::ssize(current.canonicalBytes);
  // The larger of estimate and reported total, so either alone can reach the threshold, which is
  // inclusive: 1025 qualifies and 1024 does not.
  const int64_t t0 = std::max(current.estimatedTokens, usageTotal(usage));
  const bool noCacheActivity = !usage || (usage->cacheCreationTokens == 0 && usage->cacheReadTokens == 0);
  if (current.provider == ProviderKind::anthropic && current.cacheBreakpoints.empty() && t0 >= kCacheableTokens &&
      noCacheActivity) {
    int64_t staticTokens = 0;
    for (const auto& s : current.segments)
      if (s.role == SegmentRole::system || s.role == SegmentRole::tools)
        staticTokens = saturating::add(staticTokens, s.estimatedTokens);
    r.rootCause = RootCause::missingCacheBreakpoint;
    r.divergentJsonPath = suggestedBreakpointPath(current);
    r.expectedCacheableTokens = std::max(staticTokens, t0);
  } else {
    r.rootCause = RootCause::cacheHit;
    r.expectedCacheableTokens = 0;
  }
  return finish(std::move(r), current.provider);
}

// The role alone settles tools and messages. For other roles the snippets are tried first, as they
// are short, and the full system texts are built only if no pattern matches there.
RootCause classifyDivergence(SegmentRole role, const CanonicalPrompt& previous, const CanonicalPrompt& current,
                             std::string_view beforeSnippet, std::string_view afterSnippet) {
  if (role == SegmentRole::tools)
    return RootCause::toolOrderDrift;
  if (role == SegmentRole::message)
    return RootCause::midHistoryMutation;
  if (matchesDynamicPattern(beforeSnippet) || matchesDynamicPattern(afterSnippet))
    return RootCause::dynamicTimestampInSystem;
  const std::string before = systemText(previous);
  const std::string after = systemText(current);
  // Texts that are largely alike count as one prompt with a changing part: two of 100 bytes
  // sharing 45 at their ends reach 0.45 and qualify. Less alike, they count as a switch.
  if (matchesDynamicPatternInDifference(before, after) || stringSimilarityRatio(before, after) >= kSimilarityThreshold)
    return RootCause::dynamicTimestampInSystem;
  return RootCause::modelOrSystemSwitch;
}

// Counts the leading static segments, then follows that many spans, each starting where the last
// one ended. With two segments and spans 0-100, 8-95 and 100-160, the nested span is passed over
// and the result is 160.
int64_t leadingStaticBytes(const CanonicalPrompt& prompt) {
  size_t leading = 0;
  while (leading < prompt.segments.size() && prompt.segments[leading].role != SegmentRole::message &&
         !prompt.segments[leading].jsonPath.starts_with("input"))
    ++leading;
  // Only a segment's own span starts where the segment does: its value and
  // children start after the "[role]" header.
  const int64_t n = std::ssize(prompt.canonicalBytes);
  int64_t end = 0;
  size_t found = 0;
  for (const auto& span : prompt.spans) {
    if (found == leading)
      break;
    if (span.startOffset == end && span.endOffset > end) {
      end = std::min(span.endOffset, n);
      ++found;
    }
  }
  return end;
}

PrefixDiffResult judgeExtension(const CanonicalPrompt& P, const CanonicalPrompt& C,
                                const std::optional<TokenUsage>& usage, PrefixDiffResult r, int64_t sharedBytes,
                                int64_t cachedTokens, int64_t cachedBytes) {
  r.sharedPrefixBytes = sharedBytes;
  // The lifetime comes from the previous prompt, whose cache entry is in question. An elapsed time
  // exactly equal to it has not yet expired.
  const double ttl = P.usesOneHourCacheTTL() ? kOneHourCacheTTL : kDefaultCacheTTL;
  const double elapsed = timestamp::secondsBetween(P.timestamp, C.timestamp);
  const bool expired = elapsed > ttl;
  // The byte-based figure is capped by what this turn can hold, and the token estimate is the
  // floor. For 1000 cached tokens, 8000 bytes, usage 1500 and estimate 1200: min(2000, 1500) is
  // 1500, which beats 1000.
  r.expectedCacheableTokens =
      std::max(cachedTokens, std::min(ceilQuarter(cachedBytes), std::max(usageTotal(usage), C.estimatedTokens)));
  auto setExpired = [&](const char* after) {
    r.rootCause = RootCause::ttlExpired;
    r.divergentJsonPath = "cache_control.ttl";
    r.beforeSnippet = elapsedText(elapsed, ttl);
    r.afterSnippet = after;
  };
  auto setMissing = [&] {
    r.rootCause = RootCause::missingCacheBreakpoint;
    r.divergentJsonPath = suggestedBreakpointPath(C);
  };
  // Expiry is tested before a missing breakpoint in both branches, so it wins when both apply.
  // Reported cache reads outrank the clock: any read is a hit, however much time has passed.
  if (!usage) {
    if (expired)
      setExpired("TTL expired");
    else if (C.provider == ProviderKind::anthropic && C.cacheBreakpoints.empty() &&
             C.estimatedTokens >= kCacheableTokens)
      setMissing();
    else
      r.rootCause = RootCause::cacheHit;
  } else if (usage->cacheReadTokens <= 0) {
    if (expired)
      setExpired("cache_read_tokens=0");
    else if (std::max(usage->totalPromptTokens(), C.estimatedTokens) >= kCacheableTokens &&
             isMissingBreakpoint(C, usage))
      setMissing();
    else
      r.rootCause = RootCause::cacheHit;
  } else {
    r.rootCause = RootCause::cacheHit;
  }
  return finish(std::move(r), C.provider);
}

PrefixDiffResult judgeDivergence(const CanonicalPrompt& P, const CanonicalPrompt& C, PrefixDiffResult r, int64_t L,
                                 bool previousFirst) {
  r.sharedPrefixBytes = L;
  // The preferred prompt may have no path at this offset; the previous one is asked next, and a
  // generic message location is the last resort, so classification has a role to work with.
  std::optional<PathAndRole> location = (previousFirst ? P : C).jsonPath(L);
  if (!location)
    location = P.jsonPath(L);
  if (!location)
    location = PathAndRole{"prompt", SegmentRole::message};
  r.firstDivergentByteOffset = L;
  r.divergentJsonPath = location->path;
  r.beforeSnippet = extractUTF8Snippet(P.canonicalBytes, L, kSnippetRadius);
  r.afterSnippet = extractUTF8Snippet(C.canonicalBytes, L, kSnippetRadius);
  r.rootCause = classifyDivergence(location->role, P, C, *r.beforeSnippet, *r.afterSnippet);
  // Never below 1. For 4001 bytes the quarter is 1001, and an estimate of 900 lowers it to 900.
  r.expectedCacheableTokens =
      std::max<int64_t>(1, std::min(ceilQuarter(std::ssize(P.canonicalBytes)), P.estimatedTokens));
  return finish(std::move(r), C.provider);
}

} // namespace detail

PrefixDiffResult diagnose(const CanonicalPrompt* previous, const CanonicalPrompt& current,
                          const std::optional<TokenUsage>& usage) {
  if (previous == nullptr)
    return detail::diagnoseInitialTurn(current, usage);
  const CanonicalPrompt& P = *previous;
  const CanonicalPrompt& C = current;
  const int64_t Pn = std::ssize(P.canonicalBytes);
  const int64_t Cn = std::ssize(C.canonicalBytes);

  PrefixDiffResult r;
  r.previousBytesCount = Pn;
  r.currentBytesCount = Cn;

  // Tested before any bytes are compared: a change of provider or model counts as divergence from
  // byte 0, even if the prompts are identical.
  if (P.provider != C.provider || !text::equal(P.model, C.model)) {
    r.rootCause = RootCause::modelOrSystemSwitch;
    r.firstDivergentByteOffset = 0;
    r.divergentJsonPath = "model";
    r.beforeSnippet = std::string(P.provider.rawValue()) + ":" + P.model;
    r.afterSnippet = std::string(C.provider.rawValue()) + ":" + C.model;
    r.sharedPrefixBytes = 0;
    r.expectedCacheableTokens = std::max(P.estimatedTokens, usageTotal(usage));
    return finish(std::move(r), C.provider);
  }

  if (C.historyHeldByProvider) {
    // The provider holds the history and the request carries only new input:
    // its instructions and tools are all that can have changed in the prefix.
    const int64_t Kp = detail::leadingStaticBytes(P);
    const int64_t Kc = detail::leadingStaticBytes(C);
    const std::string_view before = std::string_view(P.canonicalBytes).substr(0, static_cast<size_t>(Kp));
    const std::string_view after = std::string_view(C.canonicalBytes).substr(0, static_cast<size_t>(Kc));
    const int64_t L = longestCommonPrefixLength(before, after);
    // Both static parts must be used up. If only one is, instructions or tools were added or
    // removed, which is a divergence here, unlike in the full comparison below.
    if (L == Kp && L == Kc)
      return detail::judgeExtension(P, C, usage, std::move(r), L, P.estimatedTokens, Pn);
    // When the current static part ends first, the removed content exists only in the previous
    // prompt, so that one is asked for the path.
    return detail::judgeDivergence(P, C, std::move(r), L, L == Kc);
  }

  const int64_t L = longestCommonPrefixLength(P.canonicalBytes, C.canonicalBytes);
  // One prompt a prefix of the other: a turn that extends the last, or a
  // retry, rewind or new conversation that starts like it. Either way the
  // shorter one is all cached, so nothing diverged.
  if (L == Pn)
    return detail::judgeExtension(P, C, usage, std::move(r), L, P.estimatedTokens, Pn);
  if (L == Cn)
    return detail::judgeExtension(P, C, usage, std::move(r), L, C.estimatedTokens, Cn);
  // Both prompts have a byte at L here, so the current one is asked for its path first.
  return detail::judgeDivergence(P, C, std::move(r), L, false);
}

} // namespace quillbrook::PrefixDiffEngine
