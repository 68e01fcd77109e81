#pragma once

// Compares a turn's canonical prompt with the previous turn of its session and
// names the root cause of a cache miss. Pure functions; the dynamic-content
// pattern table is compiled once.

#include "analysis/CanonicalPrompt.h"
#include "analysis/PrefixDiffResult.h"
#include "analysis/RootCause.h"
#include "analysis/SegmentRole.h"
#include "analysis/TokenUsage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::PrefixDiffEngine {

inline constexpr double kDefaultCacheTTL = 300.0;
inline constexpr double kOneHourCacheTTL = 3600.0;
inline constexpr int64_t kCacheableTokens = 1025;
inline constexpr int64_t kSnippetRadius = 48;
inline constexpr int64_t kDifferenceMargin = 16;
inline constexpr int64_t kDifferenceWindowCap = 4096;
inline constexpr double kSimilarityThreshold = 0.45;
inline constexpr std::string_view kCutMarker = "...";

// `previous` may be null (first turn of a session).
PrefixDiffResult diagnose(const CanonicalPrompt* previous, const CanonicalPrompt& current,
                          const std::optional<TokenUsage>& usage);

// The fixed healthy result of a trace without a prompt (a body that is not
// JSON, or a request that is no model turn): nothing was compared.
PrefixDiffResult withoutPrompt();

int64_t longestCommonPrefixLength(std::string_view a, std::string_view b) noexcept;
// A readable excerpt of `data` within `radius` bytes of `around`, cut on
// whole characters, line feeds shown as \n, "..." where it was cut.
std::string extractUTF8Snippet(std::string_view data, int64_t around, int64_t radius);
// (common prefix + common suffix) / longer length, over bytes; 1.0 for two empty texts.
double stringSimilarityRatio(std::string_view a, std::string_view b) noexcept;
bool matchesDynamicPattern(std::string_view text);

namespace detail {
PrefixDiffResult diagnoseInitialTurn(const CanonicalPrompt& current, const std::optional<TokenUsage>& usage);
RootCause classifyDivergence(SegmentRole role, const CanonicalPrompt& previous, const CanonicalPrompt& current,
                             std::string_view beforeSnippet, std::string_view afterSnippet);
bool matchesDynamicPatternInDifference(std::string_view x, std::string_view y);
bool isMissingBreakpoint(const CanonicalPrompt& current, const std::optional<TokenUsage>& usage);
std::string suggestedBreakpointPath(const CanonicalPrompt& prompt);
// Bytes of the leading instruction, system and tool segments, before the
// first message or input item.
int64_t leadingStaticBytes(const CanonicalPrompt& prompt);
// Nothing diverged within `sharedBytes`; the cache held `cachedTokens` of a
// `cachedBytes`-long prompt. Lifetime, usage and missing-breakpoint rules.
PrefixDiffResult judgeExtension(const CanonicalPrompt& previous, const CanonicalPrompt& current,
                                const std::optional<TokenUsage>& usage, PrefixDiffResult partial, int64_t sharedBytes,
                                int64_t cachedTokens, int64_t cachedBytes);
// The first divergent byte `at`, its path asked of the previous prompt first
// when `previousFirst`, else of the current one.
PrefixDiffResult judgeDivergence(const CanonicalPrompt& previous, const CanonicalPrompt& current,
                                 PrefixDiffResult partial, int64_t at, bool previousFirst);
} // namespace detail

} // namespace quillbrook::PrefixDiffEngine
