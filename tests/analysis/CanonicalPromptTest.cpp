/*
 * Checks the CanonicalPrompt value type once it exists: finding the JSON path behind a byte
 * offset, the one-hour cache rule, filtering by role, the JSON form and equality. Most tests start
 * from workedExample(), whose byte layout the offset table relies on, or build a prompt by hand to
 * reach states that extraction wouldn't give, such as spans with gaps or absurd bounds. Decoding
 * has to give back a whole prompt or throw a decoding Error, and the JSON form keeps whole seconds
 * only, which is why the shared time has no fraction.
 */
#include "analysis/CanonicalPrompt.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/PrefixDiffResult.h"
#include "support/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillbrook {
namespace {

const Timestamp kTime{std::chrono::seconds(1714566896)};

// The three-segment Anthropic example: 124 bytes, 13 spans.
CanonicalPrompt workedExample(Timestamp t = kTime) {
  // Dereferencing needs a prompt to be there, which holds as long as this fixed body stays valid
  // JSON.
  return *CanonicalPromptExtractor::extract(
      ProviderKind::anthropic, "/v1/messages",
      R"({"model":"claude-sonnet-4-5","system":[{"type":"text","text":"You are terse.","cache_control":{"type":"ephemeral"}}],
          "tools":[{"name":"get_time","description":"Current time","input_schema":{"type":"object"}}],
          "messages":[{"role":"user","content":"Hi"}]})",
      {}, t);
}

TEST(CanonicalPromptTest, JSONPathAtOffset) {
  const CanonicalPrompt p = workedExample();
  ASSERT_EQ(p.canonicalBytes.size(), 124u);
  // The narrowest span holding the offset wins. Offsets 0 to 7 are the "[system]" tag, 8 to 21 the
  // text and 22 the newline, so 3 and 22 give the whole segment and 10 the text. Offset 89 lies in
  // "object", the innermost tool value. Offsets outside the 124 bytes are clamped, so 500 is
  // looked up as 123 and -5 as 0.
  const struct {
    int64_t offset;
    const char* path;
    SegmentRole::Value role;
  } cases[] = {
      {10, "system[0].text", SegmentRole::system},
      {3, "system[0]", SegmentRole::system},
      {0, "system[0]", SegmentRole::system},
      {22, "system[0]", SegmentRole::system},
      {89, "tools[0].input_schema.type", SegmentRole::tools},
      {23, "tools[0]", SegmentRole::tools},
      {500, "messages[0]", SegmentRole::message},
      {-5, "system[0]", SegmentRole::system},
      {std::numeric_limits<int64_t>::max(), "messages[0]", SegmentRole::message},
      {std::numeric_limits<int64_t>::min(), "system[0]", SegmentRole::system},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.jsonPath(c.offset), (PathAndRole{c.path, c.role})) << c.offset;
}

TEST(CanonicalPromptTest, JSONPathFallbacks) {
  CanonicalPrompt empty;
  for (int64_t offset : {0, 5, -1})
    EXPECT_EQ(empty.jsonPath(offset), std::nullopt);

  // Without spans to search, a segment answers instead, here the second of the two.
  CanonicalPrompt segmentsOnly;
  segmentsOnly.segments.resize(2);
  segmentsOnly.segments[1].jsonPath = "messages[1]";
  segmentsOnly.segments[1].role = SegmentRole::message;
  EXPECT_EQ(segmentsOnly.jsonPath(3), (PathAndRole{"messages[1]", SegmentRole::message}));

  // Spans that do not hold the clamped offset: the last span starting at or before the unclamped one.
  CanonicalPrompt gappy;
  gappy.canonicalBytes = std::string(20, 'x');
  gappy.spans = {
      {0, 4, "a", SegmentRole::system}, {6, 8, "b", SegmentRole::tools}, {12, 14, "c", SegmentRole::message}};
  // Offset 10 lies between "b", which ends at 8, and "c", which starts at 12, so the last one
  // already started is taken. Offset 50 clamps to 19, which no span holds either, and falls back
  // to "c".
  EXPECT_EQ(gappy.jsonPath(10), (PathAndRole{"b", SegmentRole::tools}));
  EXPECT_EQ(gappy.jsonPath(50), (PathAndRole{"c", SegmentRole::message}));
  gappy.spans = {{5, 9, "late", SegmentRole::system}};
  gappy.segments.resize(1);
  gappy.segments[0].jsonPath = "seg";
  // The sole span starts after both the clamped and the unclamped offset, so the lookup goes on to
  // the segments. The role is the one a new segment starts with.
  EXPECT_EQ(gappy.jsonPath(-3), (PathAndRole{"seg", SegmentRole::system}));

  // Stored spans are untrusted: absurd offsets neither crash nor overflow.
  CanonicalPrompt hostile;
  // The width of "wide" is 2^64 - 1, which doesn't fit in int64_t, yet it still has to compare as
  // wider than "narrow". Both hold offset 1, but just "wide" holds 0.
  hostile.canonicalBytes = "abc";
  hostile.spans = {
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "wide", SegmentRole::system},
      {1, 2, "narrow", SegmentRole::tools}};
  EXPECT_EQ(hostile.jsonPath(1), (PathAndRole{"narrow", SegmentRole::tools}));
  EXPECT_EQ(hostile.jsonPath(0), (PathAndRole{"wide", SegmentRole::system}));
}

TEST(CanonicalPromptTest, OneHourCacheRules) {
  // The ttl is matched as exact text, not read as a duration: "60m" is also an hour but doesn't
  // count, and neither does "1H". The type "ephemeral_1h" is enough without a ttl.
  const struct {
    CacheBreakpoint breakpoint;
    bool oneHour;
  } cases[] = {
      {{"p", "ephemeral", "1h"}, true},
      {{"p", "ephemeral", "3600"}, true},
      {{"p", "ephemeral_1h", std::nullopt}, true},
      {{"p", "ephemeral", "5m"}, false},
      {{"p", "ephemeral", "60m"}, false},
      {{"p", "ephemeral", "1H"}, false},
      {{"p", "ephemeral", "3600s"}, false},
      {{"p", "ephemeral", std::nullopt}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.breakpoint.isOneHourTTL(), c.oneHour) << c.breakpoint.type << " " << c.breakpoint.ttl.value_or("-");

  CanonicalPrompt p;
  EXPECT_FALSE(p.usesOneHourCacheTTL());
  // The first breakpoint has no ttl, so a check that stopped there would miss the second; one
  // match is enough.
  p.cacheBreakpoints = {{"a", "ephemeral", std::nullopt}, {"b", "ephemeral", "1h"}};
  EXPECT_TRUE(p.usesOneHourCacheTTL());
}

TEST(CanonicalPromptTest, SegmentsByRole) {
  const CanonicalPrompt p = workedExample();
  EXPECT_EQ(p.systemSegments().size(), 1u);
  EXPECT_EQ(p.toolSegments().size(), 1u);
  EXPECT_EQ(p.messageSegments().size(), 1u);
  EXPECT_EQ(p.toolSegments()[0].jsonPath, "tools[0]");
  CanonicalPrompt noTools = p;
  // Removes the tools segment, which sits at index 1 between system and message.
  noTools.segments.erase(noTools.segments.begin() + 1);
  EXPECT_TRUE(noTools.toolSegments().empty());
}

TEST(CanonicalPromptTest, SegmentRoleRawValues) {
  EXPECT_EQ(SegmentRole::fromRawValue("tools"), SegmentRole::tools);
  for (std::string_view bad : {"tool", "System", ""})
    EXPECT_FALSE(SegmentRole::fromRawValue(bad).has_value());
}

TEST(CanonicalPromptTest, JSONFormsLeaveAbsentKeysOut) {
  CanonicalSegment s;
  s.jsonPath = "system";
  s.value = JSONValue::string("x");
  nlohmann::json j = toJSON(s);
  // Of the seven fields, subRole and cacheTTL are unset and so leave no key.
  EXPECT_EQ(j.size(), 5u);
  EXPECT_FALSE(j.contains("subRole"));
  // An explicit null reads the same as a missing key for an optional field, whereas a missing
  // required key throws.
  j["subRole"] = nullptr;
  EXPECT_EQ(canonicalSegmentFromJSON(j).subRole, std::nullopt);
  j.erase("hasCacheControl");
  EXPECT_THROW((void)canonicalSegmentFromJSON(j), Error);

  PrefixDiffResult hit;
  hit.fixSuggestion = "ok";
  EXPECT_EQ(toJSON(hit).size(), 6u);
  EXPECT_EQ(toJSON(CacheBreakpoint{"p", "ephemeral", std::nullopt}).size(), 2u);
}

TEST(CanonicalPromptTest, PromptRoundTripsThroughJSON) {
  const CanonicalPrompt p = workedExample();
  const nlohmann::json j = toJSON(p);
  EXPECT_EQ(j["timestamp"], "2024-05-01T12:34:56Z");
  // The bytes are stored as base64, since JSON text must be valid UTF-8 and raw bytes need not be.
  EXPECT_EQ(j["canonicalBytes"].get<std::string>().substr(0, 12), "W3N5c3RlbV1Z"); // "[system]You"
  EXPECT_EQ(j["spans"].size(), 13u);
  const CanonicalPrompt back = canonicalPromptFromJSON(nlohmann::json::parse(j.dump()));
  EXPECT_EQ(back, p);

  // Whole-second dates: a fraction does not survive.
  const CanonicalPrompt fractional = workedExample(kTime + std::chrono::microseconds(250000));
  const CanonicalPrompt read = canonicalPromptFromJSON(toJSON(fractional));
  // The quarter second is lost in the stored date, so the prompts differ; the checks below show
  // that bytes, spans and segments still match.
  EXPECT_NE(read, fractional);
  EXPECT_EQ(read.canonicalBytes, fractional.canonicalBytes);
  EXPECT_EQ(read.spans, fractional.spans);
  EXPECT_EQ(read.segments, fractional.segments);
}

TEST(CanonicalPromptTest, DecodingIsAllOrNothing) {
  const nlohmann::json good = toJSON(workedExample());
  // Each call changes its own copy of the good form, so one mutation can't hide another. It
  // returns true just for a decoding Error: a successful decode or an Error of another kind gives
  // false.
  const auto broken = [&](auto mutate) {
    nlohmann::json j = good;
    mutate(j);
    try {
      (void)canonicalPromptFromJSON(j);
      return false;
    } catch (const Error& e) {
      return e.is(errors::jsonDecoding);
    }
  };
  EXPECT_TRUE(broken([](nlohmann::json& j) { j["provider"] = "Anthropic"; }));
  EXPECT_TRUE(broken([](nlohmann::json& j) { j["segments"][0]["role"] = "tool"; }));
  EXPECT_TRUE(broken([](nlohmann::json& j) { j["canonicalBytes"] = "not base64!"; }));
  EXPECT_TRUE(broken([](nlohmann::json& j) { j["timestamp"] = "yesterday"; }));
  // A token count with a fraction is refused, while 29.0 below is accepted because its value is
  // whole.
  EXPECT_TRUE(broken([](nlohmann::json& j) { j["estimatedTokens"] = 1.5; }));
  EXPECT_TRUE(broken([](nlohmann::json& j) { j["spans"][0]["startOffset"] = "0"; }));
  EXPECT_TRUE(broken([](nlohmann::json& j) { j.erase("spans"); }));
  // A binary value can exist in the in-memory tree but has no counterpart in JSON text.
  EXPECT_TRUE(broken([](nlohmann::json& j) { j["segments"][0]["value"] = nlohmann::json::binary({1}); }));
  nlohmann::json extra = good;
  // An unknown key is ignored rather than refused.
  extra["unlisted"] = true;
  extra["estimatedTokens"] = 29.0;
  EXPECT_EQ(canonicalPromptFromJSON(extra).estimatedTokens, 29);
}

TEST(CanonicalPromptTest, EqualityUsesCanonicalEquivalenceForTexts) {
  CanonicalPrompt a = workedExample();
  CanonicalPrompt b = a;
  // Both spell the same word: one uses a single code point for the accented letter, the other a
  // plain "e" followed by a combining accent. Model names compare as equal text, while
  // canonicalBytes compares byte by byte, so one extra byte makes the prompts differ.
  a.model = "mod\xC3\xA8le";
  b.model = "mode\xCC\x80le";
  EXPECT_EQ(a, b);
  b.canonicalBytes += "x";
  EXPECT_NE(a, b);
}

} // namespace
} // namespace quillbrook
