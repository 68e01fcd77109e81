/*
 * Follows a trace record through JSON and back, and fixes what makes two records equal. The tests
 * start from one sample with a fixed id and time, then change single members of the record or of
 * its JSON. Optional members are left out of the JSON when absent, and decoding treats null as
 * absent. Bad input fails with a decoding error, and numbers that JSON cannot express fail with an
 * encoding error.
 */
#include "analysis/TraceRecord.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/CostCalculator.h"
#include "analysis/PrefixDiffEngine.h"
#include "support/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

namespace quillbrook {
namespace {

// The same instant as 2024-05-01T12:34:56Z, the text expected in the JSON below.
const Timestamp kTime{std::chrono::seconds(1714566896)};

// Two calls must give equal records, since the tests compare separately built samples; a random id
// or the current time here would break them.
TraceRecord sampleRecord() {
  TraceRecord r;
  r.id = *UUID::parse("123E4567-E89B-42D3-A456-426614174000");
  r.timestamp = kTime;
  r.provider = ProviderKind::anthropic;
  r.model = "claude-sonnet-4-5";
  r.sessionKey = "run-1";
  r.httpMethod = "POST";
  r.requestPath = "/v1/messages";
  r.statusCode = 200;
  r.isStreaming = true;
  r.latencyMs = 812.5;
  r.usage = TokenUsage(ProviderKind::anthropic, 100, 2000, 5000, 500);
  // The order matters: the diagnosis reads the usage, and the cost below reads both the usage and
  // the diagnosis. The null pointer stands for having no earlier prompt to compare with.
  r.diff = PrefixDiffEngine::diagnose(nullptr, CanonicalPrompt{}, r.usage);
  r.cost = CostCalculator::calculate(r.usage, r.model, r.diff.rootCause, r.diff.expectedCacheableTokens, false);
  r.sanitizedHeaders = {{"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  return r;
}

// Builds a new object on each call, which the equality test relies on to tell comparison by
// contents from comparison by pointer.
std::shared_ptr<const CanonicalPrompt> samplePrompt() {
  return std::make_shared<const CanonicalPrompt>(
      *CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages",
                                         R"({"system":"s","messages":[{"role":"user","content":"hi"}]})", {}, kTime));
}

TEST(TraceRecordTest, MinimalRecordHasFourteenKeysAndRoundTrips) {
  const TraceRecord r = sampleRecord();
  const nlohmann::json j = toJSON(r);
  EXPECT_EQ(j.size(), 14u);
  EXPECT_FALSE(j.contains("ttftMs"));
  EXPECT_FALSE(j.contains("canonicalPrompt"));
  EXPECT_EQ(j["id"], "123E4567-E89B-42D3-A456-426614174000");
  EXPECT_EQ(j["timestamp"], "2024-05-01T12:34:56Z");
  // Passing through dumped text also checks that numbers and strings survive printing and parsing,
  // which a decode straight from the tree would not show.
  EXPECT_EQ(traceRecordFromJSON(nlohmann::json::parse(j.dump())), r);
}

TEST(TraceRecordTest, FullRecordRoundTrips) {
  TraceRecord r = sampleRecord();
  r.ttftMs = 120.25;
  r.canonicalPrompt = samplePrompt();
  const nlohmann::json j = toJSON(r);
  // The fourteen keys of the minimal record plus the two optional ones.
  EXPECT_EQ(j.size(), 16u);
  const TraceRecord back = traceRecordFromJSON(nlohmann::json::parse(j.dump()));
  EXPECT_EQ(back, r);
  ASSERT_TRUE(back.canonicalPrompt);
  EXPECT_EQ(back.canonicalPrompt->canonicalBytes, r.canonicalPrompt->canonicalBytes);
}

TEST(TraceRecordTest, DecodingRules) {
  const nlohmann::json good = toJSON(sampleRecord());
  // Each change is applied to a fresh copy of the good JSON, so one case cannot affect the next.
  auto decode = [&](auto mutate) {
    nlohmann::json j = good;
    mutate(j);
    return traceRecordFromJSON(j);
  };
  EXPECT_EQ(decode([](nlohmann::json& j) { j["ttftMs"] = nullptr; }).ttftMs, std::nullopt);
  EXPECT_EQ(decode([](nlohmann::json& j) { j["canonicalPrompt"] = nullptr; }).canonicalPrompt, nullptr);
  // Unknown keys are ignored, so the result still equals the sample.
  EXPECT_EQ(decode([](nlohmann::json& j) { j["unlisted"] = {1, 2}; }), sampleRecord());
  EXPECT_EQ(decode([](nlohmann::json& j) { j["id"] = "123e4567-e89b-42d3-a456-426614174000"; }).id, sampleRecord().id);
  EXPECT_EQ(decode([](nlohmann::json& j) { j["statusCode"] = 200.0; }).statusCode, 200);
  // 14:34:56.5 at two hours ahead of UTC is 12:34:56.5 UTC, half a second after kTime; both the
  // offset and the fraction must be honoured.
  EXPECT_EQ(decode([](nlohmann::json& j) { j["timestamp"] = "2024-05-01T14:34:56.5+02:00"; }).timestamp,
            kTime + std::chrono::milliseconds(500));

  // Each entry spoils one thing, some of them inside the nested diff, usage or header objects,
  // whose errors must surface with the same kind. An id without hyphens is refused although
  // lower-case digits are accepted above, and a canonicalPrompt may be null but not a string.
  const std::function<void(nlohmann::json&)> broken[] = {
      [](nlohmann::json& j) { j.erase("sanitizedHeaders"); },
      [](nlohmann::json& j) { j["statusCode"] = 200.5; },
      [](nlohmann::json& j) { j["isStreaming"] = 1; },
      [](nlohmann::json& j) { j["provider"] = "claude"; },
      [](nlohmann::json& j) { j["diff"]["rootCause"] = "hit"; },
      [](nlohmann::json& j) { j["id"] = "not-a-uuid"; },
      [](nlohmann::json& j) { j["id"] = "123E4567E89B42D3A456426614174000"; },
      [](nlohmann::json& j) { j["sanitizedHeaders"]["x"] = 5; },
      [](nlohmann::json& j) { j["latencyMs"] = "fast"; },
      [](nlohmann::json& j) { j["timestamp"] = 1714566896; },
      [](nlohmann::json& j) { j["usage"].erase("outputTokens"); },
      [](nlohmann::json& j) { j["canonicalPrompt"] = "x"; },
  };
  for (const auto& mutate : broken) {
    nlohmann::json j = good;
    mutate(j);
    try {
      (void)traceRecordFromJSON(j);
      ADD_FAILURE() << j.dump();
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(errors::jsonDecoding)) << e.what();
    }
  }
}

TEST(TraceRecordTest, Equality) {
  const TraceRecord a = sampleRecord();
  TraceRecord b = sampleRecord();
  // The same headers go back in the opposite order, so insertion order must not affect equality.
  b.sanitizedHeaders.clear();
  b.sanitizedHeaders["content-type"] = "application/json";
  b.sanitizedHeaders["anthropic-version"] = "2023-06-01";
  EXPECT_EQ(a, b);

  TraceRecord otherId = a;
  otherId.id = UUID::random();
  EXPECT_NE(a, otherId);

  TraceRecord withPrompt = a;
  withPrompt.canonicalPrompt = samplePrompt();
  EXPECT_NE(a, withPrompt);
  TraceRecord samePromptCopy = a;
  samePromptCopy.canonicalPrompt = samplePrompt(); // a different object with equal contents
  EXPECT_EQ(withPrompt, samePromptCopy);

  TraceRecord ttft = a;
  // A measured time of zero is not the same as no measurement.
  ttft.ttftMs = 0.0;
  EXPECT_NE(a, ttft);

  TraceRecord nan = a;
  nan.latencyMs = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so a record holding one does not even equal itself.
  EXPECT_NE(nan, nan);
  try {
    (void)toJSON(nan);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(errors::jsonEncoding));
  }
  // The optional time gets the same check as the latency once it is present.
  TraceRecord infiniteTTFT = a;
  infiniteTTFT.ttftMs = std::numeric_limits<double>::infinity();
  EXPECT_THROW((void)toJSON(infiniteTTFT), Error);
}

} // namespace
} // namespace quillbrook
