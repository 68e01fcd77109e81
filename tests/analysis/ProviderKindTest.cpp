/*
 * Pins the text form of the provider enumeration: a case maps to a raw string and back, and JSON
 * carries that bare string with no wrapper. Text that matches no case gives an empty optional from
 * the raw-value lookup but an Error from the JSON decoder.
 */
#include "analysis/ProviderKind.h"

#include "analysis/RootCause.h"
#include "support/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillbrook {
namespace {

TEST(ProviderKindTest, RawValuesRoundTripAndMatchExactly) {
  const auto all = ProviderKind::allCases();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front(), ProviderKind::anthropic);
  EXPECT_EQ(all.back(), ProviderKind::custom);
  for (ProviderKind kind : all)
    EXPECT_EQ(ProviderKind::fromRawValue(kind.rawValue()), kind);
  EXPECT_EQ(ProviderKind::fromRawValue("openrouter"), ProviderKind::openrouter);
  // Nothing is trimmed or case-folded before the lookup, so one stray space or capital is enough
  // for no match.
  for (std::string_view bad : {"Anthropic", " openai", "", "openai "})
    EXPECT_FALSE(ProviderKind::fromRawValue(bad).has_value()) << bad;
  EXPECT_EQ(ProviderKind(ProviderKind::openrouter).displayName(), "OpenRouter");
  EXPECT_EQ(ProviderKind(ProviderKind::openai).displayName(), "OpenAI");
  EXPECT_EQ(ProviderKind(ProviderKind::gemini).defaultCacheTTLSeconds(), 300.0);
  EXPECT_EQ(ProviderKind(ProviderKind::gemini).minimumCacheableTokens(), 1024);
}

TEST(ProviderKindTest, JSONFormIsTheBareRawValue) {
  EXPECT_EQ(toJSON(ProviderKind(ProviderKind::openrouter)), nlohmann::json("openrouter"));
  EXPECT_EQ(providerKindFromJSON(nlohmann::json("gemini")), ProviderKind::gemini);
  for (const auto& bad : {nlohmann::json("Gemini"), nlohmann::json(1), nlohmann::json(nullptr)}) {
    // A try block, not EXPECT_THROW, because the kind of the error is checked as well as its type.
    try {
      (void)providerKindFromJSON(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(errors::jsonDecoding));
    }
  }
}

} // namespace
} // namespace quillbrook
