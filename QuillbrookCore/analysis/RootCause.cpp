/*
 * Turns a root cause into its stored name, its title and a piece of advice, and parses the stored
 * name back. Names and titles come from parallel tables indexed by the enum value. The advice is
 * built by a switch on the cause, with a second switch on the provider where the remedy depends on
 * how that provider caches.
 */
#include "analysis/RootCause.h"

#include "support/Error.h"

#include <nlohmann/json.hpp>

#include <array>

namespace quillbrook {
namespace {

// Order must match RootCause::Value: ttlExpired has value 4 and reads slot 4 of the name and title
// tables. A swapped entry would still compile but store one cause under another's name.
constexpr std::array<RootCause, 7> kAll{RootCause::dynamicTimestampInSystem,
                                        RootCause::toolOrderDrift,
                                        RootCause::midHistoryMutation,
                                        RootCause::missingCacheBreakpoint,
                                        RootCause::ttlExpired,
                                        RootCause::modelOrSystemSwitch,
                                        RootCause::cacheHit};
constexpr std::array<std::string_view, 7> kRaw{
    "dynamicTimestampInSystem", "toolOrderDrift", "midHistoryMutation", "missingCacheBreakpoint", "ttlExpired",
    "modelOrSystemSwitch",      "cacheHit"};
constexpr std::array<std::string_view, 7> kTitle{
    "Dynamic Timestamp / Nonce in System Prompt",
    "Tool Array Order / Definition Drift",
    "Mid-History Message Mutation",
    "Missing Cache Breakpoint (>1024 Tokens)",
    "Prompt Cache TTL Expired (>5m)",
    "Model or Full System Prompt Switch",
    "Prefix Cache Hit",
};

} // namespace

std::optional<RootCause> RootCause::fromRawValue(std::string_view raw) noexcept {
  for (size_t i = 0; i < kRaw.size(); ++i)
    if (kRaw[i] == raw)
      return kAll[i];
  return std::nullopt;
}

std::span<const RootCause> RootCause::allCases() noexcept { return kAll; }

std::string_view RootCause::rawValue() const noexcept { return kRaw[value_]; }

std::string_view RootCause::title() const noexcept { return kTitle[value_]; }

// The path appears in the advice for timestamps, tool order, changed history and model switches;
// the other causes ignore it. The provider matters only for missingCacheBreakpoint.
std::string RootCause::remediationSuggestion(ProviderKind provider, std::optional<std::string_view> path) const {
  // Only an absent path becomes "prompt"; a present but empty one is kept and prints as an empty
  // pair of backticks. The view is copied into `out`, so the caller's text need only live through
  // the call.
  const std::string_view p = path ? *path : std::string_view("prompt");
  std::string out;
  switch (value_) {
  case dynamicTimestampInSystem:
    out += "Move volatile timestamps, UUIDs, or session nonces out of `";
    out += p;
    // Raw strings keep the line break and the backslashes as they are. The TXT delimiter is needed
    // because the sample contains a closing parenthesis followed by a quote, which would end a
    // plain raw string early.
    out += R"TXT(` into the trailing user turn:
// Before: system = "You are an agent. Now: \(ISO8601DateFormatter().string(from: .now))"
// After:  keep system static; append "[Context: time=\(now)]" to the newest user message.)TXT";
    break;
  case toolOrderDrift:
    out += "Deterministically sort `tools` by name before serializing the request body (`";
    out += p;
    out += R"TXT(`):
// Swift/TS/Python: tools.sort { $0.name < $1.name }  # or tools = sorted(tools, key=lambda t: t["name"]))TXT";
    break;
  case midHistoryMutation:
    out += "Keep `messages` strictly append-only prior to cache breakpoints (`";
    out += p;
    out += "` mutated earlier history).\n"
           "Avoid mutating or sliding-window truncating early turns in-place; flush summarization only at "
           "segment boundaries.";
    break;
  case missingCacheBreakpoint:
    // Providers split by how caching is requested: an explicit `cache_control` mark, a stable key
    // with a static prefix, or pinned cached content. There is no default branch, so a provider
    // added to the enum without a case here would yield an empty suggestion.
    switch (provider) {
    case ProviderKind::anthropic:
    case ProviderKind::openrouter:
      out +=
          R"TXT(Prompt exceeds 1024 tokens without an explicit `cache_control` breakpoint. Add on the last static block:
"cache_control": { "type": "ephemeral" })TXT";
      break;
    case ProviderKind::openai:
    case ProviderKind::custom:
      out += "Prompt exceeds 1024 tokens with 0 cached tokens. Ensure `prompt_cache_key` is stable and static "
             "instructions lead the prompt.";
      break;
    case ProviderKind::gemini:
      out += "Large prompt (>1024 tokens) saw 0 cached tokens. Pin the static prefix with Gemini `cachedContents` "
             "or keep prefix byte-identical.";
      break;
    }
    break;
  case ttlExpired:
    out += R"TXT(Gap between identical-prefix turns exceeded the 5-minute ephemeral cache TTL.
For Anthropic, upgrade long-lived breakpoints to `"cache_control": { "type": "ephemeral", "ttl": "1h" }` or batch turns within 5m.)TXT";
    break;
  case modelOrSystemSwitch:
    out += "Model or complete system prompt changed at `";
    out += p;
    out += "`, resetting the prefix cache namespace.\n"
           "Keep secondary sub-tasks (summarization/routing) on a separate `sessionKey` or dedicated worker pool.";
    break;
  case cacheHit:
    out += "Prefix cache is healthy; keep static tools, system prompt, and prior turns byte-identical.";
    break;
  }
  return out;
}

nlohmann::json toJSON(RootCause cause) { return std::string(cause.rawValue()); }

RootCause rootCauseFromJSON(const nlohmann::json& json) {
  if (json.is_string())
    if (auto cause = RootCause::fromRawValue(json.get_ref<const std::string&>()))
      return *cause;
  // Reached for a value that is no string as well as for an unknown name. Invalid UTF-8 in the
  // value is replaced while dumping, so the caller gets this error and not one from the JSON
  // library.
  throw Error(errors::jsonDecoding,
              "not a root cause: " + json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace quillbrook
