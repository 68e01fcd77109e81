/*
 * Maps provider kinds to and from text through parallel constant tables. The enum value indexes
 * the name tables directly, while parsing searches the raw names and takes the kind at the same
 * position. JSON carries the raw name, not the display name.
 */
#include "analysis/ProviderKind.h"

#include "support/Error.h"

#include <nlohmann/json.hpp>

#include <array>

namespace quillbrook {
namespace {

// The tables below follow the enum's order: gemini has value 2, so it reads "gemini" and "Gemini"
// from slot 2. A new provider needs an entry at the same position in each.
constexpr std::array<ProviderKind, 5> kAll{ProviderKind::anthropic, ProviderKind::openai, ProviderKind::gemini,
                                           ProviderKind::openrouter, ProviderKind::custom};
constexpr std::array<std::string_view, 5> kRaw{"anthropic", "openai", "gemini", "openrouter", "custom"};
constexpr std::array<std::string_view, 5> kDisplay{"Anthropic", "OpenAI", "Gemini", "OpenRouter", "Custom"};

} // namespace

std::optional<ProviderKind> ProviderKind::fromRawValue(std::string_view raw) noexcept {
  for (size_t i = 0; i < kRaw.size(); ++i)
    if (kRaw[i] == raw)
      return kAll[i];
  return std::nullopt;
}

std::span<const ProviderKind> ProviderKind::allCases() noexcept { return kAll; }

std::string_view ProviderKind::rawValue() const noexcept { return kRaw[value_]; }

std::string_view ProviderKind::displayName() const noexcept { return kDisplay[value_]; }

nlohmann::json toJSON(ProviderKind kind) { return std::string(kind.rawValue()); }

ProviderKind providerKindFromJSON(const nlohmann::json& json) {
  if (json.is_string())
    if (auto kind = ProviderKind::fromRawValue(json.get_ref<const std::string&>()))
      return *kind;
  // The replace handler keeps dump from throwing its own error on invalid UTF-8.
  throw Error(errors::jsonDecoding,
              "not a provider: " + json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace quillbrook
