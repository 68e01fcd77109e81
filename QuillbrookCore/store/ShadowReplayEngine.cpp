/*
 * Replays recorded traces in time order as if chosen prompt optimizations had been active, and
 * totals what the cache hit rate and cost would have been. For a model turn with a stored prompt,
 * the prompt is optimized, diagnosed against the previous optimized prompt of the same provider,
 * model and session, and given simulated token counts. Other traces take a simpler estimate from
 * their stored diagnosis. Both paths end in the same cost calculation and feed one report. The
 * baselines are shared between turns, so each lookup has to come before the current prompt is
 * remembered.
 */
#include "store/ShadowReplayEngine.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/CostCalculator.h"
#include "analysis/ModelTurn.h"
#include "analysis/PrefixDiffEngine.h"
#include "analysis/SessionBaselines.h"
#include "support/Saturating.h"
#include "support/Text.h"
#include "support/Timestamp.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>

namespace quillbrook {
namespace {

constexpr int64_t kInjectionThresholdTokens = 1025;
constexpr const char* kInjectedTTL = "5m";
constexpr const char* kInjectedType = "ephemeral";
// Tokens left outside a simulated first cache write when the prompt's segments give no size for
// the static part.
constexpr int64_t kFirstWriteReserveTokens = 128;
// Share of the prompt assumed to be read from the cache when neither byte sizes nor an expected
// token count can give one.
constexpr double kFallbackCacheShare = 0.85;
constexpr double kMonthDays = 30.0;
constexpr double kDaySeconds = 86400.0;

// Owns the compiled pattern, which must outlive every matcher created from it; the static list in
// systemVolatilePatterns keeps it alive.
struct VolatilePattern {
  std::unique_ptr<icu::RegexPattern> regex;
  icu::UnicodeString replacement;
};

// Compiled once, on the first call. Order matters: full timestamps go before bare times, otherwise
// "2024-01-02 10:11:12" would end as "[TIMESTAMP] [TIME]" instead of one "[TIMESTAMP]". The epoch
// rule takes 10 or 13 digits starting with 16 to 19. The last rule keeps the key and separator
// through $1, so "nonce=abcd1234" becomes "nonce=[NONCE]".
const std::vector<VolatilePattern>& systemVolatilePatterns() {
  static const std::vector<VolatilePattern> patterns = [] {
    static constexpr std::array<std::pair<const char*, const char*>, 5> kSources{{
        {R"(\b20\d{2}[-/]\d{2}[-/]\d{2}(?:[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)?\b)", "[TIMESTAMP]"},
        {R"(\b\d{2}:\d{2}:\d{2}(?:\.\d+)?\b)", "[TIME]"},
        {R"(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)", "[UUID]"},
        {R"(\b1[6-9]\d{8}(?:\d{3})?\b)", "[EPOCH]"},
        {R"((?i)((?:request_id|trace_id|nonce|session_nonce)\s*[:=]\s*)[A-Za-z0-9_.:-]{4,})", "$1[NONCE]"},
    }};
    std::vector<VolatilePattern> out;
    for (const auto& [pattern, replacement] : kSources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      std::unique_ptr<icu::RegexPattern> regex(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
      // A pattern that does not compile is left out and the remaining ones still apply.
      if (U_FAILURE(status) || !regex)
        continue;
      out.push_back({std::move(regex), icu::UnicodeString::fromUTF8(replacement)});
    }
    return out;
  }();
  return patterns;
}

// Runs every pattern in turn over the result of the one before. The flag is set on a change and
// never cleared, so a caller can pass the same flag for many texts and learn whether one of them
// changed.
std::string scrubText(const std::string& text, bool& changed) {
  if (text.empty())
    return text;
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
  bool replaced = false;
  for (const VolatilePattern& pattern : systemVolatilePatterns()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result;
    {
      // The matcher keeps a reference to the text in current, so this inner block destroys it
      // before current is reassigned below.
      std::unique_ptr<icu::RegexMatcher> matcher(pattern.regex->matcher(current, status));
      if (U_FAILURE(status) || !matcher)
        continue;
      result = matcher->replaceAll(pattern.replacement, status);
    }
    // A failed replacement drops this pattern's result and carries on with the text as it stood.
    if (U_FAILURE(status))
      continue;
    if (result != current) {
      replaced = true;
      current = std::move(result);
    }
  }
  // The original bytes are returned here rather than the converted text, because the trip through
  // UTF-16 would replace ill-formed UTF-8 and make an untouched text look different.
  if (!replaced)
    return text;
  changed = true;
  std::string out;
  current.toUTF8String(out);
  return out;
}

int64_t roundHalfAwayFromZero(double value) { return saturating::truncateToInt64(std::round(value)); }

// Savings never go below zero, and an undefined difference such as infinity minus infinity counts
// as 0.
double nonNegativeDifference(double a, double b) {
  double d = a - b;
  if (std::isnan(d))
    return 0;
  return std::max(0.0, d);
}

} // namespace

namespace ShadowReplayEngine {
namespace detail {

// Walks arrays and objects recursively and scrubs string values. Object keys, numbers and other
// kinds stay as they are: the string "1700000000" becomes "[EPOCH]", while the number 1700000000
// is kept.
JSONValue scrubJSONValue(const JSONValue& value, bool& changed) {
  switch (value.kind()) {
  case JSONValue::Kind::string: {
    bool here = false;
    std::string scrubbed = scrubText(std::string(*value.stringValue()), here);
    if (!here)
      return value;
    changed = true;
    return JSONValue::string(std::move(scrubbed));
  }
  case JSONValue::Kind::array: {
    // A fresh flag for this container, since the caller's may already be true from an earlier
    // sibling and would force a rebuild of an array in which nothing changed.
    bool any = false;
    JSONValue::Array out;
    for (const JSONValue& element : *value.arrayValue())
      out.push_back(scrubJSONValue(element, any));
    if (!any)
      return value;
    changed = true;
    return JSONValue::array(std::move(out));
  }
  case JSONValue::Kind::object: {
    bool any = false;
    JSONValue::Object out;
    for (const JSONValue::Member& pair : *value.objectPairs())
      out.push_back({pair.key, scrubJSONValue(pair.value, any)});
    if (!any)
      return value;
    changed = true;
    return JSONValue::object(std::move(out));
  }
  default:
    return value;
  }
}

// Applies the enabled steps in a fixed order: scrub the system segments, sort the tools, then
// inject a breakpoint. Injection comes last because it marks the tool that ends up last and uses
// its renumbered path. A step is named in appliedOptimizations when it took effect, not merely
// because it was enabled.
CanonicalPrompt optimizePrompt(const CanonicalPrompt& prompt, const ShadowReplayOptions& options,
                               std::vector<std::string>& appliedOptimizations) {
  std::vector<CanonicalSegment> system = prompt.systemSegments();
  std::vector<CanonicalSegment> tools = prompt.toolSegments();
  std::vector<CanonicalSegment> messages = prompt.messageSegments();

  if (options.stripDynamicTimestamps && !system.empty()) {
    bool changed = false;
    for (CanonicalSegment& segment : system)
      segment.value = scrubJSONValue(segment.value, changed);
    if (changed)
      appliedOptimizations.emplace_back("strip_dynamic_timestamps");
  }

  if (options.sortToolsDeterministically && tools.size() >= 2) {
    // A tool without a sub-role is identified by its path, so the order can be compared for
    // unnamed tools too.
    auto identifier = [](const CanonicalSegment& s) { return s.subRole ? *s.subRole : s.jsonPath; };
    std::vector<std::string> before;
    before.reserve(tools.size());
    for (const CanonicalSegment& tool : tools)
      before.push_back(identifier(tool));
    // Each summary is built once, not once per comparison.
    struct Keyed {
      std::string subRole;
      std::string summary;
      CanonicalSegment segment;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(tools.size());
    // Braced initializers are evaluated left to right, so the sub-role and summary are read before
    // the segment is moved away.
    for (CanonicalSegment& tool : tools)
      keyed.push_back({tool.subRole.value_or(""), tool.value.plainTextSummary(), std::move(tool)});
    // Orders by sub-role, then by summary; a missing sub-role counts as an empty string. Tools
    // equal in both keep their incoming order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      auto bySubRole = text::compare(a.subRole, b.subRole);
      if (std::is_neq(bySubRole))
        return std::is_lt(bySubRole);
      return text::less(a.summary, b.summary);
    });
    tools.clear();
    for (Keyed& k : keyed)
      tools.push_back(std::move(k.segment));
    // Collected before the paths are renumbered. Two unnamed tools that swap places read
    // "tools[1]", "tools[0]" here and so differ from the earlier list; after renumbering they
    // would look unmoved.
    std::vector<std::string> after;
    after.reserve(tools.size());
    for (const CanonicalSegment& tool : tools)
      after.push_back(identifier(tool));
    if (after != before)
      appliedOptimizations.emplace_back("sort_tools_canonically");
    for (size_t i = 0; i < tools.size(); ++i) {
      tools[i].jsonPath = "tools[" + std::to_string(i) + "]";
      tools[i].role = SegmentRole::tools;
    }
  }

  std::vector<CacheBreakpoint> breakpoints = prompt.cacheBreakpoints;
  // The estimate is the one of the incoming prompt, before scrubbing. At 1024 tokens nothing is
  // injected, at 1025 it is, provided the prompt has no breakpoint of its own.
  if (options.injectMissingBreakpoints && prompt.provider == ProviderKind::anthropic &&
      prompt.cacheBreakpoints.empty() && prompt.estimatedTokens >= kInjectionThresholdTokens) {
    // The last tool is preferred because tools follow the system segments in the rebuilt prompt,
    // so marking it covers both groups. The pointer refers into these vectors and must be used
    // before their segments are moved out below.
    CanonicalSegment* target = !tools.empty() ? &tools.back() : (!system.empty() ? &system.back() : nullptr);
    std::string path = "system[0].cache_control";
    if (target) {
      target->hasCacheControl = true;
      target->cacheTTL = kInjectedTTL;
      path = target->jsonPath + ".cache_control";
    }
    breakpoints.push_back(CacheBreakpoint{path, kInjectedType, std::nullopt});
    appliedOptimizations.emplace_back("inject_cache_control");
  }

  std::vector<CanonicalSegment> segments;
  segments.reserve(system.size() + tools.size() + messages.size());
  // Fixes the segment order as system, tools, messages, whatever order the incoming prompt had.
  for (auto* group : {&system, &tools, &messages})
    for (CanonicalSegment& segment : *group)
      segments.push_back(std::move(segment));
  return CanonicalPromptExtractor::rebuildPrompt(prompt, std::move(segments), std::move(breakpoints));
}

// Estimates the token counts of a replayed turn from the simulated cause. Except for a simulated
// cache hit, and the first-turn write below, the stored usage is returned unchanged.
TokenUsage simulateTokenUsage(const TraceRecord& originalTrace, const CanonicalPrompt* prevOptimized,
                              const CanonicalPrompt& currentOptimized, RootCause simulatedCause,
                              bool injectBreakpoints) {
  const TokenUsage& stored = originalTrace.usage;
  const int64_t total = stored.totalPromptTokens();
  const int64_t output = std::max<int64_t>(0, stored.outputTokens);
  const RootCause storedCause = originalTrace.diff.rootCause;

  // A turn that was and stays a cache hit keeps what the provider reported:
  // replaying it with no fix must not invent cache reads.
  if (storedCause == RootCause::cacheHit && simulatedCause == RootCause::cacheHit)
    return stored;

  if (!prevOptimized) {
    // With no earlier prompt there is nothing to read back, so the injected breakpoint is modelled
    // as a cache write without reads.
    if (injectBreakpoints && storedCause == RootCause::missingCacheBreakpoint &&
        originalTrace.provider == ProviderKind::anthropic && simulatedCause == RootCause::cacheHit) {
      int64_t staticTokens = 0;
      for (const CanonicalSegment& segment : currentOptimized.segments)
        if (segment.role == SegmentRole::system || segment.role == SegmentRole::tools)
          staticTokens = saturating::add(staticTokens, segment.estimatedTokens);
      // With a total of 5000 and 4000 static tokens, 4000 are written and 1000 stay uncached. A
      // static estimate above the total is cut to the total.
      int64_t write = std::min(std::max<int64_t>(0, staticTokens), total);
      // Without a static estimate, all but the reserve is written: a total of 5000 gives 4872
      // written and 128 uncached. A total of 128 or less writes nothing.
      if (write <= 0)
        write = std::max<int64_t>(0, saturating::sub(total, kFirstWriteReserveTokens));
      return TokenUsage(ProviderKind::anthropic, std::max<int64_t>(0, saturating::sub(total, write)), write, 0, output);
    }
    return stored;
  }

  if (simulatedCause == RootCause::cacheHit) {
    const auto previousBytes = static_cast<double>(prevOptimized->canonicalBytes.size());
    const auto currentBytes = static_cast<double>(currentOptimized.canonicalBytes.size());
    // The size of the previous prompt relative to the current one stands for the reusable share.
    // With 9000 and 12000 bytes it is 0.75, so a total of 4000 gives 3000 reads; if 3500 were
    // stored, the stored figure is kept as the floor.
    double ratio =
        (previousBytes == 0 || currentBytes == 0) ? kFallbackCacheShare : std::min(previousBytes / currentBytes, 1.0);
    int64_t reads =
        std::max(stored.cacheReadTokens, std::min(total, roundHalfAwayFromZero(static_cast<double>(total) * ratio)));
    // For Anthropic the reads are subtracted from the uncached input: 4000 total with 3500 reads
    // leaves 500. For other providers the full total is passed, with the reads alongside it.
    int64_t raw = originalTrace.provider == ProviderKind::anthropic
                      ? std::max<int64_t>(0, saturating::sub(total, reads))
                      : std::max<int64_t>(0, total);
    return TokenUsage(originalTrace.provider, raw, 0, std::max<int64_t>(0, reads), output);
  }
  return stored;
}

// Used when no prompt can be replayed. The stored cause turns into a cache hit if the option that
// addresses it is enabled; otherwise cause and usage come back unchanged and nothing is added to
// applied.
std::pair<RootCause, TokenUsage> simulateFallbackWithoutPrompt(const TraceRecord& trace,
                                                               const ShadowReplayOptions& options,
                                                               std::vector<std::string>& applied) {
  const RootCause cause = trace.diff.rootCause;
  const bool fixed = (cause == RootCause::dynamicTimestampInSystem && options.stripDynamicTimestamps) ||
                     (cause == RootCause::toolOrderDrift && options.sortToolsDeterministically) ||
                     (cause == RootCause::missingCacheBreakpoint && options.injectMissingBreakpoints);
  if (!fixed)
    return {cause, trace.usage};
  applied.push_back("simulated_" + std::string(cause.rawValue()) + "_fix");
  const int64_t total = trace.usage.totalPromptTokens();
  // An expected count of 3000 with a total of 4000 gives 3000 reads. When it is zero or negative
  // the fallback share is used and truncated, so a total of 1001 gives 850.
  const int64_t expected = trace.diff.expectedCacheableTokens;
  const int64_t reads = expected > 0 ? std::min(expected, total)
                                     : saturating::truncateToInt64(static_cast<double>(total) * kFallbackCacheShare);
  const int64_t raw = trace.provider == ProviderKind::anthropic ? std::max<int64_t>(0, saturating::sub(total, reads))
                                                                : std::max<int64_t>(0, total);
  return {RootCause::cacheHit, TokenUsage(trace.provider, raw, 0, std::max<int64_t>(0, reads),
                                          std::max<int64_t>(0, trace.usage.outputTokens))};
}

} // namespace detail

ShadowReplayReport simulate(const std::vector<TraceRecord>& traces, const ShadowReplayOptions& options) {
  // Sort positions, not the (large) records themselves.
  std::vector<size_t> order(traces.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Each turn is compared with the one remembered before it, so the replay has to run in time
  // order. Equal timestamps keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return traces[a].timestamp < traces[b].timestamp; });

  ShadowReplayReport report;
  report.traceCount = static_cast<int64_t>(traces.size());
  SessionBaselines baselines;
  int64_t promptTokens = 0;
  int64_t storedReads = 0;
  int64_t simulatedReads = 0;

  for (size_t index : order) {
    const TraceRecord& trace = traces[index];
    std::vector<std::string> applied;
    promptTokens = saturating::add(promptTokens, trace.usage.totalPromptTokens());
    storedReads = saturating::add(storedReads, trace.usage.cacheReadTokens);
    report.baselineTotalCostUSD += trace.cost.actualUSD;
    report.baselineWastedUSD += trace.cost.wastedUSD;

    std::shared_ptr<const CanonicalPrompt> previous;
    RootCause cause = trace.diff.rootCause;
    TokenUsage usage = trace.usage;
    std::shared_ptr<const CanonicalPrompt> current;
    // A stored row from before token counts were told apart from turns may
    // hold a prompt; it is replayed as it was and never becomes a baseline.
    if (!trace.canonicalPrompt || !isModelTurn(trace.provider, trace.httpMethod, trace.requestPath)) {
      // The baseline found here serves only to supply the expected token count further down; the
      // fallback estimate does not use it.
      previous = baselines.find(trace.provider, trace.model, trace.sessionKey);
      std::tie(cause, usage) = detail::simulateFallbackWithoutPrompt(trace, options, applied);
    } else {
      current =
          std::make_shared<const CanonicalPrompt>(detail::optimizePrompt(*trace.canonicalPrompt, options, applied));
      // Looked up before remember, or the turn would be compared with itself. Both sides are
      // optimized prompts, so a timestamp scrubbed from each no longer counts as a difference.
      previous = baselines.find(trace.provider, current->model, trace.sessionKey);
      cause = PrefixDiffEngine::diagnose(previous.get(), *current, std::nullopt).rootCause;
      baselines.remember(trace.provider, current->model, trace.sessionKey, current);
      usage = detail::simulateTokenUsage(trace, previous.get(), *current, cause, options.injectMissingBreakpoints);
    }

    // A turn that now hits the cache is counted under its stored cause. Turns stored as hits, or
    // with a cause not listed here, raise no counter.
    if (cause == RootCause::cacheHit) {
      switch (trace.diff.rootCause) {
      case RootCause::dynamicTimestampInSystem:
        ++report.fixedDynamicTimestampCount;
        break;
      case RootCause::toolOrderDrift:
        ++report.fixedToolOrderDriftCount;
        break;
      case RootCause::missingCacheBreakpoint:
        ++report.fixedMissingBreakpointCount;
        break;
      default:
        break;
      }
    }

    // The optimized predecessor's estimate takes precedence over the count stored with the trace,
    // which described the prompts as recorded.
    const int64_t expected = previous ? previous->estimatedTokens : trace.diff.expectedCacheableTokens;
    const bool oneHour = current && current->usesOneHourCacheTTL();
    CostBreakdown cost = CostCalculator::calculate(usage, trace.model, cause, expected, oneHour);

    ShadowReplayTurnResult turn;
    turn.traceID = trace.id;
    turn.sessionKey = trace.sessionKey;
    turn.model = trace.model;
    turn.originalRootCause = trace.diff.rootCause;
    turn.simulatedRootCause = cause;
    turn.originalCostUSD = trace.cost.actualUSD;
    turn.simulatedCostUSD = cost.actualUSD;
    // Clamped per turn, while the report's total is the difference of the summed costs, so the two
    // need not agree. Turns going from 0.10 to 0.06 and from 0.02 to 0.05 save 0.04 and 0, but the
    // report shows 0.01.
    turn.savedUSD = nonNegativeDifference(trace.cost.actualUSD, cost.actualUSD);
    turn.appliedOptimizations = std::move(applied);
    report.turns.push_back(std::move(turn));

    report.simulatedTotalCostUSD += cost.actualUSD;
    report.simulatedWastedUSD += cost.wastedUSD;
    simulatedReads = saturating::add(simulatedReads, usage.cacheReadTokens);
  }

  // Avoids dividing by zero when there are no traces or no prompt tokens; the rates then keep
  // their initial values.
  if (promptTokens > 0) {
    report.baselineHitRate = std::min(static_cast<double>(storedReads) / static_cast<double>(promptTokens), 1.0);
    report.simulatedHitRate = std::min(static_cast<double>(simulatedReads) / static_cast<double>(promptTokens), 1.0);
  }
  report.replaySavedUSD = nonNegativeDifference(report.baselineTotalCostUSD, report.simulatedTotalCostUSD);

  // A multiplier that is not a finite number counts as absent.
  std::optional<double> given = options.monthlyMultiplier;
  if (given && !std::isfinite(*given))
    given.reset();
  if (given) {
    // A given multiplier below 1 is raised to 1, so the projection is never smaller than the
    // replayed saving.
    report.monthlyMultiplierUsed = *given >= 1.0 ? *given : 1.0;
  } else if (order.empty()) {
    report.monthlyMultiplierUsed = kMonthDays;
  } else {
    // Scales the covered time span to 30 days: 10 days give a multiplier of 3. A span under one
    // day, including a single trace, is treated as a full day and gives 30, which keeps a few
    // minutes of traffic from being scaled up without limit.
    double days =
        timestamp::secondsBetween(traces[order.front()].timestamp, traces[order.back()].timestamp) / kDaySeconds;
    report.monthlyMultiplierUsed = days >= 1.0 ? kMonthDays / days : kMonthDays;
  }
  report.projectedMonthlySavingsUSD = report.replaySavedUSD * report.monthlyMultiplierUsed;
  return report;
}

} // namespace ShadowReplayEngine
} // namespace quillbrook
