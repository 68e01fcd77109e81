#include "analysis/SessionBaselines.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

std::shared_ptr<const CanonicalPrompt> promptOf(std::string model) {
  auto prompt = std::make_shared<CanonicalPrompt>();
  prompt->provider = ProviderKind::gemini;
  prompt->model = std::move(model);
  prompt->sessionKey = "s";
  return prompt;
}

TEST(SessionBaselinesTest, EachModelIsComparedWithItsOwnLastTurn) {
  SessionBaselines baselines;
  EXPECT_FALSE(baselines.find(ProviderKind::gemini, "pro", "s"));

  auto pro = promptOf("pro");
  baselines.remember(ProviderKind::gemini, "pro", "s", pro);
  // A model new to the session is compared with the session's latest: a switch.
  EXPECT_EQ(baselines.find(ProviderKind::gemini, "flash", "s"), pro);

  auto flash = promptOf("flash");
  baselines.remember(ProviderKind::gemini, "flash", "s", flash);
  // A model returning after another keeps its own baseline.
  EXPECT_EQ(baselines.find(ProviderKind::gemini, "pro", "s"), pro);
  EXPECT_EQ(baselines.find(ProviderKind::gemini, "flash", "s"), flash);
  EXPECT_EQ(baselines.find(ProviderKind::gemini, "lite", "s"), flash);

  // Providers and sessions are apart.
  EXPECT_FALSE(baselines.find(ProviderKind::openai, "pro", "s"));
  EXPECT_FALSE(baselines.find(ProviderKind::gemini, "pro", "t"));

  baselines.clear();
  EXPECT_FALSE(baselines.find(ProviderKind::gemini, "pro", "s"));
}

TEST(SessionBaselinesTest, KeysJoinProviderModelAndSession) {
  EXPECT_EQ(SessionBaselines::exactKey(ProviderKind::anthropic, "m", "s"), "anthropic|m|s");
  EXPECT_EQ(SessionBaselines::sessionWideKey(ProviderKind::openai, "s"), "openai|s");
}

} // namespace
} // namespace quillbrook
