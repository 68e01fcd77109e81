/*
 * Checks how a provider request body becomes a CanonicalPrompt: which body shape is chosen, which
 * segments come out in what order, which bytes they are written as, and how model, session key,
 * cache breakpoints and token estimates are found. Tests feed small JSON bodies through
 * extractOrFail(), mostly from tables of cases, and compare segments in the compact form that
 * paths() gives. A second thread runs through rebuildPrompt(), which writes a prompt again from
 * its segment list and has to agree with extraction byte for byte. Cache markers stay out of the
 * canonical bytes but still count in breakpoints and estimates, so the tests check these
 * separately.
 */
#include "analysis/CanonicalPromptExtractor.h"

#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace quillbrook {
namespace {

namespace E = CanonicalPromptExtractor;

// A whole second, so prompts stamped with it can survive the JSON form, which drops fractions.
const Timestamp kTime{std::chrono::seconds(1714566896)};

// Uses EXPECT because ASSERT needs a function returning void. On failure the caller gets an empty
// prompt and carries on, so further mismatches may follow from the first one. The default path
// names no model, so a body without one resolves to "unknown".
CanonicalPrompt extractOrFail(ProviderKind provider, std::string_view body, const HeaderMap& headers = {},
                              std::string_view path = "/v1/messages") {
  auto prompt = E::extract(provider, path, body, headers, kTime);
  EXPECT_TRUE(prompt.has_value()) << body;
  return prompt ? *prompt : CanonicalPrompt{};
}

// Gives one "role:path" string per segment, such as "system:messages[0]", so a single comparison
// covers count, order, role and path.
std::vector<std::string> paths(const CanonicalPrompt& p) {
  std::vector<std::string> out;
  for (const auto& s : p.segments)
    out.push_back(std::string(s.role.rawValue()) + ":" + s.jsonPath);
  return out;
}

// The second system message comes after a user message, so it stays a message segment; tools are
// placed between the leading system run and the rest, although the body lists them last.
TEST(CanonicalPromptExtractorTest, WorkedExampleOpenAIChat) {
  const std::string body = R"({"model":"gpt-4.1","messages":[
      {"role":"system","content":"Be brief."},
      {"role":"user","content":[{"type":"text","text":"Hi","cache_control":{"type":"ephemeral","ttl":"1h"}}]},
      {"role":"system","content":"Late note"}],
    "tools":[{"type":"function","function":{"name":"lookup","parameters":{"type":"object"}}}]})";
  const CanonicalPrompt p =
      extractOrFail(ProviderKind::openai, body, {{"X-Session-Id", "  run-42 \n"}}, "/v1/chat/completions");

  EXPECT_EQ(p.provider, ProviderKind::openai);
  EXPECT_EQ(p.model, "gpt-4.1");
  EXPECT_EQ(p.sessionKey, "run-42");
  EXPECT_EQ(p.timestamp, kTime);
  ASSERT_EQ(p.segments.size(), 4u);
  // Estimates are text bytes divided by four, rounded up. The first message reads as "content: Be
  // brief. role: system", 31 bytes, giving 8. The four estimates add up to the prompt's 52.
  const struct {
    SegmentRole::Value role;
    const char* path;
    const char* subRole;
    bool cache;
    std::optional<std::string> ttl;
    int64_t tokens;
  } expected[] = {
      {SegmentRole::system, "messages[0]", "system", false, std::nullopt, 8},
      {SegmentRole::tools, "tools[0]", "lookup", false, std::nullopt, 16},
      {SegmentRole::message, "messages[1]", "user", true, "1h", 20},
      {SegmentRole::message, "messages[2]", "system", false, std::nullopt, 8},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto& s = p.segments[i];
    EXPECT_EQ(s.role, expected[i].role) << i;
    EXPECT_EQ(s.jsonPath, expected[i].path);
    EXPECT_EQ(s.subRole, std::optional<std::string>(expected[i].subRole));
    EXPECT_EQ(s.hasCacheControl, expected[i].cache);
    EXPECT_EQ(s.cacheTTL, expected[i].ttl);
    EXPECT_EQ(s.estimatedTokens, expected[i].tokens) << i;
  }
  ASSERT_EQ(p.cacheBreakpoints.size(), 1u);
  // The marker sits on a content block, so the breakpoint's path reaches into the block while the
  // segment that carries the flag is the whole message.
  EXPECT_EQ(p.cacheBreakpoints[0], (CacheBreakpoint{"messages[1].content[0].cache_control", "ephemeral", "1h"}));
  // Nested objects and one-element arrays are written without brackets, and cache_control is left
  // out, so marking a block doesn't change the bytes. The four lines take 38, 65, 45 and 39 bytes,
  // newlines included, which makes 187.
  EXPECT_EQ(p.canonicalBytes, "[system]role=system|content=Be brief.\n"
                              "[tools]type=function|function=name=lookup|parameters=type=object\n"
                              "[message]role=user|content=type=text|text=Hi\n"
                              "[message]role=system|content=Late note\n");
  EXPECT_EQ(p.canonicalBytes.size(), 187u);
  EXPECT_EQ(p.estimatedTokens, 52);
  EXPECT_TRUE(p.usesOneHourCacheTTL());
}

TEST(CanonicalPromptExtractorTest, WorkedExampleAnthropicMatchesTheByteForm) {
  const std::string body = R"({"system":[{"type":"text","text":"You are terse.","cache_control":{"type":"ephemeral"}}],
    "tools":[{"name":"get_time","description":"Current time","input_schema":{"type":"object"}}],
    "messages":[{"role":"user","content":"Hi"}]})";
  const CanonicalPrompt p = extractOrFail(ProviderKind::anthropic, body);
  // The sole system block is written as the system string would be.
  EXPECT_EQ(p.canonicalBytes, "[system]You are terse.\n"
                              "[tools]name=get_time|description=Current time|input_schema=type=object\n"
                              "[message]role=user|content=Hi\n");
  // The lines take 23, 71 and 30 bytes, so the tools segment starts at offset 23 and the message
  // at 94.
  EXPECT_EQ(p.canonicalBytes.size(), 124u);
  EXPECT_EQ(p.spans.size(), 13u);
  EXPECT_EQ(paths(p), (std::vector<std::string>{"system:system[0]", "tools:tools[0]", "message:messages[0]"}));
  EXPECT_EQ(p.segments[0].subRole, "system");
  EXPECT_EQ(p.segments[1].subRole, "get_time");
  EXPECT_TRUE(p.segments[0].hasCacheControl);
  EXPECT_EQ(p.cacheBreakpoints, (std::vector<CacheBreakpoint>{{"system[0].cache_control", "ephemeral", std::nullopt}}));
  // With no model in the body or path, and no session header or body key, both fields fall back to
  // fixed words instead of staying empty.
  EXPECT_EQ(p.model, "unknown");
  EXPECT_EQ(p.sessionKey, "default");
}

TEST(CanonicalPromptExtractorTest, AnthropicStringAndOneTextBlockAreOnePrompt) {
  // A content array shrinks to its string when it holds one block with just type and text,
  // cache_control aside. Another key blocks this even when its value is null, and so does a second
  // block. OpenAI content parts keep their own form.
  const struct {
    const char* name;
    ProviderKind::Value provider;
    const char* asString;
    const char* asBlocks;
    bool same;
  } cases[] = {
      {"message content", ProviderKind::anthropic, R"({"messages":[{"role":"user","content":"Hi"}]})",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hi","cache_control":{"type":"ephemeral"}}]}]})",
       true},
      {"system", ProviderKind::anthropic, R"({"system":"Be terse.","messages":[]})",
       R"({"system":[{"type":"text","text":"Be terse.","cache_control":{"type":"ephemeral","ttl":"1h"}}],"messages":[]})",
       true},
      {"anthropic body on a custom route", ProviderKind::custom,
       R"({"system":"s","messages":[{"role":"user","content":"Hi"}]})",
       R"({"system":[{"type":"text","text":"s"}],"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}]})",
       true},
      {"block with another key", ProviderKind::anthropic, R"({"messages":[{"role":"user","content":"Hi"}]})",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hi","citations":null}]}]})", false},
      {"two system blocks", ProviderKind::anthropic, R"({"system":"ab","messages":[]})",
       R"({"system":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"messages":[]})", false},
      {"openai content parts", ProviderKind::openai, R"({"messages":[{"role":"user","content":"Hi"}]})",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}]})", false},
  };
  for (const auto& c : cases) {
    const CanonicalPrompt plain = extractOrFail(c.provider, c.asString);
    const CanonicalPrompt blocks = extractOrFail(c.provider, c.asBlocks);
    // Compares the equality itself with the flag, so rows marked false also fail if two different
    // prompts start to share bytes.
    EXPECT_EQ(plain.canonicalBytes == blocks.canonicalBytes, c.same) << c.name << "\n"
                                                                     << plain.canonicalBytes << blocks.canonicalBytes;
    // A rebuilt prompt (redaction, replay) is written the same way.
    const CanonicalPrompt rebuilt = E::rebuildPrompt(blocks, blocks.segments, blocks.cacheBreakpoints);
    EXPECT_EQ(rebuilt.canonicalBytes, blocks.canonicalBytes) << c.name;
    EXPECT_EQ(rebuilt.spans, blocks.spans) << c.name;
  }

  // Each spelling names a path its own body has.
  const CanonicalPrompt plain = extractOrFail(ProviderKind::anthropic, cases[0].asString);
  const CanonicalPrompt blocks = extractOrFail(ProviderKind::anthropic, cases[0].asBlocks);
  // One offset serves both prompts because their bytes are equal: "[message]role=user|content=" is
  // 27 bytes, so "Hi" starts at 27 in each. The paths still differ, as spans follow the body they
  // were taken from.
  const int64_t at = static_cast<int64_t>(plain.canonicalBytes.find("Hi"));
  EXPECT_EQ(plain.jsonPath(at), (PathAndRole{"messages[0].content", SegmentRole::message}));
  EXPECT_EQ(blocks.jsonPath(at), (PathAndRole{"messages[0].content[0].text", SegmentRole::message}));
  const CanonicalPrompt system = extractOrFail(ProviderKind::anthropic, cases[1].asBlocks);
  // The "[system]" tag fills bytes 0 to 7, so offset 9 falls on the second character of the text.
  EXPECT_EQ(system.jsonPath(9), (PathAndRole{"system[0].text", SegmentRole::system}));
  EXPECT_TRUE(system.usesOneHourCacheTTL()); // the marker still counts
}

TEST(CanonicalPromptExtractorTest, ResponsesThatContinueAStoredConversationAreMarked) {
  // A conversation counts as held by the provider when previous_response_id is a non-empty string,
  // or when conversation is given as a string or an object. Null and empty ids don't count, and
  // neither does an id in a body with messages.
  const struct {
    const char* body;
    bool held;
  } cases[] = {
      {R"({"input":[{"role":"user","content":"x"}],"previous_response_id":"resp_1"})", true},
      {R"({"input":"x","conversation":"conv_1"})", true},
      {R"({"input":"x","conversation":{"id":"conv_1"}})", true},
      {R"({"input":"x","previous_response_id":null})", false},
      {R"({"input":"x","previous_response_id":""})", false},
      {R"({"input":"x"})", false},
      {R"({"messages":[{"role":"user","content":"x"}],"previous_response_id":"resp_1"})", false}, // chat
  };
  for (const auto& c : cases) {
    // The chat row is sent to the responses path too, so its false result comes from the shape of
    // the body and not from the route.
    const CanonicalPrompt p = extractOrFail(ProviderKind::openai, c.body, {}, "/v1/responses");
    EXPECT_EQ(p.historyHeldByProvider, c.held) << c.body;
    const CanonicalPrompt back = canonicalPromptFromJSON(toJSON(p));
    EXPECT_EQ(back.historyHeldByProvider, c.held) << c.body;
    // The key is written just when the flag is true, and reading a form without it gives false.
    EXPECT_EQ(toJSON(p).contains("historyHeldByProvider"), c.held) << c.body; // older rows keep their form
    // The segment list can't show this flag, so a rebuild has to take it from the source prompt.
    EXPECT_EQ(E::rebuildPrompt(p, p.segments, p.cacheBreakpoints).historyHeldByProvider, c.held) << c.body;
  }
}

TEST(CanonicalPromptExtractorTest, ShapeSelection) {
  // The rows fix which key decides when a body could fit several shapes. For OpenAI, input beats
  // messages. A key that is present counts even when null, as with instructions. A custom route
  // with system alone yields nothing, while contents is enough to be read the Gemini way. The
  // gemini and anthropic providers stay with their own shape and ignore foreign keys.
  const struct {
    ProviderKind::Value provider;
    const char* body;
    std::vector<std::string> segments;
  } cases[] = {
      {ProviderKind::openai, R"({"input":"hi","messages":[{"role":"user","content":"x"}]})", {"message:input"}},
      {ProviderKind::openrouter, R"({"instructions":null})", {"system:instructions"}},
      {ProviderKind::openai,
       R"({"system":"s","messages":[{"role":"user","content":"x"}]})",
       {"system:system", "message:messages[0]"}},
      {ProviderKind::custom, R"({"system":"s"})", {}},
      {ProviderKind::custom, R"({"contents":[{"role":"user","parts":[]}]})", {"message:contents[0]"}},
      {ProviderKind::openai,
       R"({"system_instruction":{"parts":[{"text":"a"}]}})",
       {"system:system_instruction.parts[0]"}},
      {ProviderKind::gemini, R"({"messages":[{"role":"user","content":"x"}]})", {}},
      {ProviderKind::anthropic, R"({"input":"x","messages":[{"role":"user","content":"x"}]})", {"message:messages[0]"}},
      {ProviderKind::openai, "42", {}},
      {ProviderKind::anthropic, R"(["a"])", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths(extractOrFail(c.provider, c.body)), c.segments) << c.body;

  // Valid JSON that isn't an object still gives a prompt, with no segments or bytes, and the model
  // is then taken from the path up to the colon.
  const CanonicalPrompt scalar = extractOrFail(ProviderKind::gemini, "42", {}, "/v1beta/models/gemini-2.5-flash:x");
  EXPECT_EQ(scalar.estimatedTokens, 0);
  EXPECT_TRUE(scalar.canonicalBytes.empty());
  EXPECT_EQ(scalar.model, "gemini-2.5-flash");
  EXPECT_EQ(scalar.provider, ProviderKind::gemini);
}

TEST(CanonicalPromptExtractorTest, EmptyOrInvalidBodiesGiveNoPrompt) {
  // The last body starts with a complete object, so this also requires that the parser refuses
  // text left over after the first value.
  for (std::string_view body : {"", "{", "not json", "{\"a\":1}trailing"})
    EXPECT_FALSE(E::extract(ProviderKind::openai, "/", body, {}, kTime).has_value()) << body;
}

TEST(CanonicalPromptExtractorTest, ModelResolution) {
  // A non-empty string in the body wins and is used as it stands, spaces included. Otherwise the
  // name is what follows "/models/" up to a colon, slash or question mark: "/v1/models/m2?x=1"
  // gives "m2". The match is case-sensitive, and an empty name falls back to "unknown".
  const struct {
    const char* body;
    const char* path;
    const char* model;
  } cases[] = {
      {R"({"model":"claude-sonnet-4-5"})", "/v1beta/models/other:generate", "claude-sonnet-4-5"},
      {R"({"model":" spaced "})", "/", " spaced "},
      {R"({"model":""})", "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse", "gemini-2.5-flash"},
      {R"({"model":7})", "/v1/models/m1/x", "m1"},
      {"{}", "/v1/models/m2?x=1", "m2"},
      {"{}", "/v1/models/", "unknown"},
      {"{}", "/v1/chat/completions", "unknown"},
      {"{}", "/v1/Models/x", "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(E::resolveModel(ProviderKind::gemini, c.path, JSONValue::parse(c.body)), c.model) << c.path;
}

TEST(CanonicalPromptExtractorTest, SessionKeyResolution) {
  // Header names match in any letter case and header values are trimmed, so a blank one is passed
  // over and the next source is tried. Trimming covers Unicode spaces too: the "wide" row has an
  // ideographic space before it and a no-break space after it. Body values are kept untrimmed, as
  // "  u2 " shows. Both metadata.user_id and prompt_cache_key come before user, and non-string or
  // empty values are skipped.
  const struct {
    HeaderMap headers;
    const char* body;
    const char* key;
  } cases[] = {
      {{{"X-Quillbrook-Session", "  "}, {"x-session-id", "abc"}}, "{}", "abc"},
      {{{"X-QUILLBROOK-SESSION", " q1\t"}}, "{}", "q1"},
      {{{"x-conversation-id", "conv"}}, R"({"user":"u"})", "conv"},
      {{{"x-session-id", "\xE3\x80\x80"
                         "wide"
                         "\xC2\xA0"}},
       "{}",
       "wide"},
      {{}, R"({"metadata":{"user_id":"u1"},"user":"u2"})", "u1"},
      {{}, R"({"metadata":{"user_id":""},"prompt_cache_key":"pk","user":"u2"})", "pk"},
      {{}, R"({"metadata":"x","user":"  u2 "})", "  u2 "},
      {{}, R"({"user":5})", "default"},
      {{{"x-other", "v"}}, "[]", "default"},
      // Names differing only in case: the later entry in map order wins.
      {{{"X-Session-Id", "upper"}, {"x-session-id", "lower"}}, "{}", "lower"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(E::resolveSessionKey(c.headers, JSONValue::parse(c.body)), c.key) << c.body;
}

TEST(CanonicalPromptExtractorTest, CacheMarkers) {
  // The second argument comes back unchanged as the breakpoint's path, so "p" is enough here.
  const auto bp = [](const char* value) { return E::detail::parseCacheControl(JSONValue::parse(value), "p"); };
  // Having the key is what makes a marker, whatever its value. The type falls back to "ephemeral"
  // unless a string is given, and an empty string is kept as given; a ttl that isn't a string is
  // dropped.
  EXPECT_EQ(bp(R"({"cache_control":null})"), (CacheBreakpoint{"p", "ephemeral", std::nullopt}));
  EXPECT_EQ(bp(R"({"cache_control":"x"})"), (CacheBreakpoint{"p", "ephemeral", std::nullopt}));
  EXPECT_EQ(bp(R"({"cache_control":{"type":"","ttl":5}})"), (CacheBreakpoint{"p", "", std::nullopt}));
  EXPECT_EQ(bp(R"({"cache_control":{"type":"ephemeral_1h","ttl":"60m"}})"),
            (CacheBreakpoint{"p", "ephemeral_1h", "60m"}));
  // The key is case-sensitive, and an array that merely contains the word is no marker.
  EXPECT_FALSE(bp(R"({"Cache_Control":{}})").has_value());
  EXPECT_FALSE(bp(R"(["cache_control"])").has_value());

  const CanonicalPrompt p = extractOrFail(ProviderKind::anthropic, R"({"messages":[
      {"role":"user","cache_control":{"type":"ephemeral"},"content":[{"type":"text"},{"type":"text"},{"type":"text","cache_control":{}}]},
      {"role":"assistant","content":[{"type":"text"},{"cache_control":{"ttl":"1h"}},{"type":"t"},{"cache_control":{}}]},
      {"content":"no role"},
      "not an object"],
    "system":[{"type":"text","text":"a","cache_control":null}]})");
  // System comes first although the body has it last, so breakpoints follow segment order. Each
  // message gives at most one: a marker on the message itself hides those on its blocks, as in
  // messages[0], and otherwise the first marked block is taken, so content[3] of messages[1] isn't
  // listed.
  EXPECT_EQ(p.cacheBreakpoints,
            (std::vector<CacheBreakpoint>{{"system[0].cache_control", "ephemeral", std::nullopt},
                                          {"messages[0].cache_control", "ephemeral", std::nullopt},
                                          {"messages[1].content[1].cache_control", "ephemeral", "1h"}}));
  // One system block and four messages. Neither a missing role nor an element that isn't an object
  // drops the message; both get the sub-role "user".
  ASSERT_EQ(p.segments.size(), 5u);
  EXPECT_TRUE(p.segments[0].hasCacheControl);
  EXPECT_EQ(p.segments[2].cacheTTL, "1h");
  EXPECT_EQ(p.segments[3].subRole, "user");
  EXPECT_EQ(p.segments[4].subRole, "user");
  EXPECT_FALSE(p.segments[4].hasCacheControl);
}

TEST(CanonicalPromptExtractorTest, AnthropicSystemAndTools) {
  const CanonicalPrompt p = extractOrFail(ProviderKind::anthropic, R"({"system":null,
      "tools":[{"name":"a","cache_control":{"type":"ephemeral","ttl":"1h"}},{"name":5},"x"],"messages":"skip"})");
  // A null system and tools of the wrong type still give segments, so the paths keep the body's
  // own indexes. A messages value that isn't an array gives none.
  EXPECT_EQ(paths(p),
            (std::vector<std::string>{"system:system", "tools:tools[0]", "tools:tools[1]", "tools:tools[2]"}));
  EXPECT_EQ(p.segments[0].subRole, "system");
  EXPECT_FALSE(p.segments[0].hasCacheControl);
  EXPECT_EQ(p.segments[1].subRole, "a");
  // A name that isn't a string leaves the sub-role empty instead of being turned into text.
  EXPECT_EQ(p.segments[2].subRole, std::nullopt);
  EXPECT_EQ(p.cacheBreakpoints, (std::vector<CacheBreakpoint>{{"tools[0].cache_control", "ephemeral", "1h"}}));
  // null writes its four bytes.
  EXPECT_EQ(p.canonicalBytes.substr(0, 13), "[system]null\n");
}

TEST(CanonicalPromptExtractorTest, ChatLeadingSystemRunAndBreakpointOrder) {
  const CanonicalPrompt p = extractOrFail(ProviderKind::openai, R"({"messages":[
      {"role":"developer","content":"d1"},{"role":"developer","content":"d2","cache_control":{}},
      {"role":"user","content":"u"},{"role":"system","content":"late"}],
    "tools":[{"name":"own","function":{"name":"fn"},"cache_control":{}},{"name":"own2","function":"x"},{"function":{"name":7}}]})");
  // Both developer messages belong to the leading run and become system segments. The run ends at
  // the user message, so the system message after it keeps its place in the history.
  EXPECT_EQ(paths(p),
            (std::vector<std::string>{"system:messages[0]", "system:messages[1]", "tools:tools[0]", "tools:tools[1]",
                                      "tools:tools[2]", "message:messages[2]", "message:messages[3]"}));
  EXPECT_EQ(p.segments[0].subRole, "developer");
  // In the chat shape the name inside function beats the tool's own name. "own2" is used since its
  // function is a string with no name to read, and a numeric name gives no sub-role.
  EXPECT_EQ(p.segments[2].subRole, "fn");
  EXPECT_EQ(p.segments[3].subRole, "own2");
  EXPECT_EQ(p.segments[4].subRole, std::nullopt);
  EXPECT_EQ(p.cacheBreakpoints, (std::vector<CacheBreakpoint>{{"messages[1].cache_control", "ephemeral", std::nullopt},
                                                              {"tools[0].cache_control", "ephemeral", std::nullopt}}));

  // With a user message first the leading run is empty, so the system message that follows isn't
  // moved ahead.
  const CanonicalPrompt userFirst = extractOrFail(
      ProviderKind::openai, R"({"messages":[{"role":"user","content":"u"},{"role":"system","content":"s"}]})");
  EXPECT_EQ(paths(userFirst), (std::vector<std::string>{"message:messages[0]", "message:messages[1]"}));
  EXPECT_EQ(userFirst.segments[1].subRole, "system");
}

TEST(CanonicalPromptExtractorTest, ResponsesShape) {
  const CanonicalPrompt p = extractOrFail(ProviderKind::openai, R"({"instructions":"be kind",
      "tools":[{"name":"own","function":{"name":"fn"},"cache_control":{}},{"function":{"name":"fn2"}}],
      "input":[{"role":"developer","content":"d"},{"role":"system","content":"s"},{"content":"c"}]})");
  // Tools come before input here, so even the developer item that becomes a system segment follows
  // them. The item with role "system" stays a message, although it directly follows the developer
  // one.
  EXPECT_EQ(paths(p), (std::vector<std::string>{"system:instructions", "tools:tools[0]", "tools:tools[1]",
                                                "system:input[0]", "message:input[1]", "message:input[2]"}));
  // The order of preference is the reverse of the chat shape: the tool's own name comes first, and
  // function.name is used when there is none.
  EXPECT_EQ(p.segments[1].subRole, "own");
  EXPECT_EQ(p.segments[2].subRole, "fn2");
  EXPECT_EQ(p.segments[5].subRole, "user");
  // The first tool carries cache_control, yet it gives neither a breakpoint nor a flag in this
  // shape.
  EXPECT_TRUE(p.cacheBreakpoints.empty());
  for (const auto& s : p.segments)
    EXPECT_FALSE(s.hasCacheControl);

  // A plain string is one user message, but its bytes hold just the text, with no role written.
  const CanonicalPrompt plain = extractOrFail(ProviderKind::openai, R"({"input":"hello"})");
  ASSERT_EQ(plain.segments.size(), 1u);
  EXPECT_EQ(plain.segments[0].subRole, "user");
  EXPECT_EQ(plain.canonicalBytes, "[message]hello\n");
}

TEST(CanonicalPromptExtractorTest, GeminiShape) {
  const CanonicalPrompt p =
      extractOrFail(ProviderKind::gemini, R"({"systemInstruction":{"parts":[{"text":"a"},{"text":"b"}]},
      "system_instruction":"ignored",
      "tools":[{"functionDeclarations":[]},{"other":1},{"functionDeclarations":[{"name":"f"},{"x":1}]},{"name":"n"}],
      "cachedContent":"cachedContents/abc",
      "contents":[{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[]}]})");
  // Each instruction part and each function declaration becomes its own segment. An empty
  // declaration list leaves no segment, so tools[0] is missing, while a tool without the list is
  // kept whole. The camel-case instruction key wins when both spellings are present.
  EXPECT_EQ(paths(p), (std::vector<std::string>{
                          "system:systemInstruction.parts[0]", "system:systemInstruction.parts[1]", "tools:tools[1]",
                          "tools:tools[2].functionDeclarations[0]", "tools:tools[2].functionDeclarations[1]",
                          "tools:tools[3]", "message:contents[0]", "message:contents[1]"}));
  EXPECT_EQ(p.segments[2].subRole, std::nullopt);
  EXPECT_EQ(p.segments[3].subRole, "f");
  EXPECT_EQ(p.segments[5].subRole, "n");
  EXPECT_EQ(p.segments[7].subRole, "model");
  // cachedContent is a reference beside the contents, not a marker inside them. It still yields a
  // breakpoint of its own type and flags contents[0], which is segments[6] after two instruction
  // parts and four tool segments.
  EXPECT_EQ(p.cacheBreakpoints, (std::vector<CacheBreakpoint>{{"cachedContent", "explicit_cache", std::nullopt}}));
  EXPECT_TRUE(p.segments[6].hasCacheControl);
  EXPECT_FALSE(p.segments[0].hasCacheControl);

  const CanonicalPrompt emptyCached =
      extractOrFail(ProviderKind::gemini, R"({"system_instruction":"s","cachedContent":"","contents":[{}]})");
  EXPECT_EQ(paths(emptyCached), (std::vector<std::string>{"system:system_instruction", "message:contents[0]"}));
  EXPECT_TRUE(emptyCached.cacheBreakpoints.empty());
  // An empty reference gives no breakpoint but still sets the flag on the first content; a number,
  // checked below, does neither.
  EXPECT_TRUE(emptyCached.segments[1].hasCacheControl);

  const CanonicalPrompt numberCached = extractOrFail(ProviderKind::gemini, R"({"cachedContent":5,"contents":[{}]})");
  EXPECT_TRUE(numberCached.cacheBreakpoints.empty());
  EXPECT_FALSE(numberCached.segments[0].hasCacheControl);
}

TEST(CanonicalPromptExtractorTest, TokenEstimatesIncludeCacheMarkers) {
  // Null counts as no tokens here, although it writes four bytes in the canonical form. Four bytes
  // make one token and a fifth starts the next.
  EXPECT_EQ(E::estimateTokens(JSONValue::null()), 0);
  EXPECT_EQ(E::estimateTokens(JSONValue::string("abcd")), 1);
  EXPECT_EQ(E::estimateTokens(JSONValue::string("abcde")), 2);
  const CanonicalPrompt p =
      extractOrFail(ProviderKind::anthropic, R"({"system":[{"text":"abc","cache_control":{"type":"ephemeral"}}]})");
  // "cache_control: type: ephemeral text: abc" is 40 bytes.
  EXPECT_EQ(p.segments[0].estimatedTokens, 10);
}

TEST(CanonicalPromptExtractorTest, SegmentValuesShareTheParsedTree) {
  const JSONValue root = JSONValue::parse(R"({"messages":[{"role":"user","content":"x"}]})");
  // This overload takes a parsed tree and returns the prompt itself, not an optional, since there
  // is no parsing left that could fail.
  const CanonicalPrompt p = E::extract(ProviderKind::anthropic, "/", root, {}, kTime);
  EXPECT_EQ(p.segments[0].value.objectPairs(), (*(*root["messages"]).arrayValue())[0].objectPairs());
}

TEST(CanonicalPromptExtractorTest, RebuildPromptRewritesBytesButKeepsEstimates) {
  const CanonicalPrompt p = extractOrFail(
      ProviderKind::anthropic, R"({"model":"m","system":"abc","messages":[{"role":"user","content":"hello"}]})",
      {{"x-session-id", "s"}});
  // With nothing changed, the rebuild has to equal its source in full, timestamp and estimates
  // included.
  EXPECT_EQ(E::rebuildPrompt(p, p.segments, p.cacheBreakpoints), p);

  auto segments = p.segments;
  // Changes the value but not the estimate beside it. The rebuilt bytes follow the value, while
  // the total is summed from the estimates the segments carry, so it stays the same.
  segments[0].value = JSONValue::string("a much longer system prompt");
  const CanonicalPrompt rebuilt = E::rebuildPrompt(p, segments, {{"system.cache_control", "ephemeral", "1h"}});
  EXPECT_EQ(rebuilt.model, "m");
  EXPECT_EQ(rebuilt.sessionKey, "s");
  EXPECT_EQ(rebuilt.timestamp, p.timestamp);
  // The tag takes 8 bytes and the new text 27, which makes 35.
  EXPECT_EQ(rebuilt.canonicalBytes.substr(0, 35), "[system]a much longer system prompt");
  EXPECT_EQ(rebuilt.estimatedTokens, p.estimatedTokens);
  // The source had no breakpoints, so this holds because the list passed in is the one used.
  EXPECT_TRUE(rebuilt.usesOneHourCacheTTL());
}

// Redaction and replay rebuild a prompt from its segment list alone, so an
// extraction's forms (text-block shorthand) may depend on nothing else: its
// bytes and spans are those of its rebuild, for every Anthropic shape.
TEST(CanonicalPromptExtractorTest, ExtractionIsWrittenAsItsRebuild) {
  // The first row puts messages before system in the body, so a form chosen while reading in body
  // order would differ from the rebuild. The custom rows matter because a rebuild has just the
  // provider and segments to tell whether the Anthropic shorthand applies.
  const struct {
    const char* name;
    ProviderKind::Value provider;
    const char* body;
  } cases[] = {
      {"sole system block, blocks before the history", ProviderKind::anthropic,
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],)"
       R"("system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}]})"},
      {"two system blocks", ProviderKind::anthropic,
       R"({"system":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"messages":[]})"},
      {"system string, tools, marked message", ProviderKind::anthropic,
       R"({"system":"s","tools":[{"name":"t","input_schema":{"type":"object"},"cache_control":{"type":"ephemeral"}}],)"
       R"("messages":[{"role":"assistant","content":[{"type":"text","text":"x"},{"type":"tool_use","id":"1",)"
       R"("input":{"b":null,"a":1.5}}],"cache_control":{"type":"ephemeral"}}]})"},
      {"no system", ProviderKind::anthropic,
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}]})"},
      {"null system on a custom route", ProviderKind::custom,
       R"({"system":null,"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}]})"},
      {"empty system list on a custom route", ProviderKind::custom,
       R"({"system":[],"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}]})"},
      {"sole system block on a custom route", ProviderKind::custom,
       R"({"system":[{"type":"text","text":"s"}],"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}]})"},
      {"not an object", ProviderKind::anthropic, R"([1,2])"},
  };
  for (const auto& c : cases) {
    const CanonicalPrompt p = extractOrFail(c.provider, c.body);
    const CanonicalPrompt rebuilt = E::rebuildPrompt(p, p.segments, p.cacheBreakpoints);
    // Bytes and spans are compared before the whole prompt, so a failure shows which part drifted.
    EXPECT_EQ(rebuilt.canonicalBytes, p.canonicalBytes) << c.name;
    EXPECT_EQ(rebuilt.spans, p.spans) << c.name;
    EXPECT_EQ(rebuilt, p) << c.name;
  }
  // A custom route's body without a system segment keeps its content arrays.
  const CanonicalPrompt custom = extractOrFail(ProviderKind::custom, cases[5].body);
  EXPECT_EQ(custom.canonicalBytes, "[message]role=user|content=type=text|text=Hi\n");
}

TEST(CanonicalPromptExtractorTest, RebuildPromptTrustsNoCallerEstimate) {
  const CanonicalPrompt p =
      extractOrFail(ProviderKind::anthropic, R"({"system":"abc","messages":[{"role":"user","content":"x"}]})");
  // Two segments at the largest int64_t value would overflow a plain signed sum, so the total has
  // to stop at that maximum.
  auto segments = p.segments;
  for (auto& s : segments)
    s.estimatedTokens = std::numeric_limits<int64_t>::max(); // e.g. from an edited bundle
  const CanonicalPrompt rebuilt = E::rebuildPrompt(p, segments, {});
  EXPECT_EQ(rebuilt.canonicalBytes, p.canonicalBytes);
  EXPECT_EQ(rebuilt.estimatedTokens, std::numeric_limits<int64_t>::max()); // the sum saturates
  // Keeps the buffer under 1 MiB for a prompt of a few dozen bytes, so these estimates can't be
  // used to size it.
  EXPECT_LT(rebuilt.canonicalBytes.capacity(), size_t(1) << 20);
}

} // namespace
} // namespace quillbrook
