// The direct writer must give the very bytes the nlohmann tree writer gives:
// stored prompts are compared and hashed as text.

#include "analysis/StoredJSONText.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "support/Base64.h"
#include "support/Error.h"
#include "support/JSONText.h"
#include "support/StrictJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace quillbrook {
namespace {

using namespace std::string_literals;

// Both lists are function-local statics, built on the first call; later calls return a reference
// to the same finished list.
const std::vector<std::string>& trickyStrings() {
  // The s suffix matters for the entry that starts with \x00: converted from a plain char pointer,
  // it would end at that first byte and become an empty string.
  static const std::vector<std::string> strings = {
      "",
      "plain ascii / with slash",
      "quote \" backslash \\ end",
      "\b\f\n\r\t"s,
      "\x00\x01\x1f\x7f"s,
      "line\u2028para\u2029sep",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", // 2-, 3-, 4-byte and U+10FFFF
      "lone \x80 continuation",
      "truncated \xe2\x82",
      "truncated at end \xf0\x9f\x98",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80 half",
      "above max \xf4\x90\x80\x80",
      "bad lead \xf5\x80\x80\x80 \xff\xfe",
      "valid \xc3\xa9 then bad \xc3 then \"quote\"",
      std::string(5000, 'x') + "\n" + std::string(5000, 'y'),
  };
  static const std::vector<std::string> all = [] {
    // Ten special sequences at offsets 0 to 16 add 170 strings to the 16 above. The offsets cover
    // two full words and the start of a third; at offset 7 the two-byte \xc3\xa9 lies across bytes
    // 7 and 8, half in each word. The nine trailing letters put ordinary bytes after the special
    // one, so a scan has to resume correctly.
    std::vector<std::string> out = strings;
    // Every special byte at every place within an 8-byte word and across words.
    for (const char* special : {"\"", "\\", "\x1f", "\x01", "\x7f", " ", "\xc3\xa9", "\xe2\x80\xa8", "\xff", "\xc3"})
      for (size_t before = 0; before < 17; ++before)
        out.push_back(std::string(before, 'a') + special + std::string(9, 'b'));
    return out;
  }();
  return all;
}

TEST(StoredJSONTextTest, StringsMatchTheTreeWriter) {
  for (const std::string& s : trickyStrings()) {
    // The label is escaped and cut to 60 bytes, since some strings hold invalid UTF-8 and one is
    // over 10,000 bytes long.
    SCOPED_TRACE(::testing::PrintToString(s.substr(0, 60)));
    // Starting from non-empty text catches a writer that clears or overwrites the buffer instead
    // of appending.
    std::string out = "prefix";
    jsontext::appendString(out, s);
    EXPECT_EQ(out, "prefix" + strictjson::dumpCompact(nlohmann::json(s)));
  }
}

TEST(StoredJSONTextTest, Base64MatchesTheEncoder) {
  const std::string binary = "\x00\xff\x80 text \xfe\x01\x7f"s;
  // Lengths 0 to 12 meet each remainder modulo 3, so the forms with no, one and two padding
  // characters all occur, as does empty input.
  for (size_t n = 0; n <= binary.size(); ++n) {
    std::string out = "[";
    jsontext::appendBase64String(out, binary.substr(0, n));
    EXPECT_EQ(out, "[\"" + base64::encode(binary.substr(0, n)) + "\"") << n;
  }
}

TEST(StoredJSONTextTest, ValuesMatchTheTreeWriter) {
  std::vector<JSONValue> strings;
  for (const std::string& s : trickyStrings())
    strings.push_back(JSONValue::string(s));
  // The numbers include both integer limits, negative zero, the smallest positive double and a
  // double with a whole value, where two number formatters are likeliest to differ. The seven-pair
  // object must come out with five keys in the order B, a, b, bad\xff, \xc3\xa9, with a holding
  // "later" and b holding 4.
  const std::vector<JSONValue> values = {
      JSONValue::null(),
      JSONValue::boolean(true),
      JSONValue::boolean(false),
      JSONValue::integer(0),
      JSONValue::integer(std::numeric_limits<int64_t>::min()),
      JSONValue::integer(std::numeric_limits<int64_t>::max()),
      JSONValue::number(0.1),
      JSONValue::number(-0.0),
      JSONValue::number(1e300),
      JSONValue::number(5e-324),
      JSONValue::number(123456789.0),
      JSONValue::number(1.5e-7),
      JSONValue::array({}),
      JSONValue::object({}),
      JSONValue::array(strings),
      // Built by code: out of order, repeated keys (the later pair is stored), byte order of non-ASCII keys.
      JSONValue::object({{"b", JSONValue::integer(1)},
                         {"a", JSONValue::integer(2)},
                         {"\xc3\xa9", JSONValue::integer(3)},
                         {"b", JSONValue::integer(4)},
                         {"B", JSONValue::integer(5)},
                         {"a", JSONValue::string("later")},
                         {"bad\xff", JSONValue::null()}}),
      JSONValue::parse(R"({"z":[1,2.5,{"y":null,"x":"\u0001\u2028"}],"a":{"k":true},"m":-3e-5})"),
  };
  for (const JSONValue& v : values) {
    // The slower route through a nlohmann tree is the reference, so a change to either writer has
    // to be matched in the other.
    const std::string expected = strictjson::dumpCompact(toJSON(v));
    SCOPED_TRACE(expected.substr(0, 80));
    std::string out;
    appendStoredJSONText(out, v);
    EXPECT_EQ(out, expected);
  }
}

TEST(StoredJSONTextTest, NonFiniteNumbersAreRefusedLikeTheTreeWriter) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The number sits inside an array, so the refusal must also work below the top level.
    const JSONValue v = JSONValue::array({JSONValue::number(d)});
    std::string out;
    EXPECT_THROW(appendStoredJSONText(out, v), Error);
    // The throw has to come from the conversion to a tree, because a nlohmann dump by itself
    // writes such numbers as null.
    EXPECT_THROW(toJSON(v), Error);
  }
}

std::string readFile(const std::filesystem::path& path) {
  // Binary mode prevents newline translation, which would change the request bodies on some
  // platforms.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fixture is a pair of files: name.expected.json, whose "request" member gives provider, path
// and headers, and name.body.json with the raw body. A fixture that cannot be used is reported as
// a failure and skipped, so the others still run. Directory order is unspecified, so callers must
// not depend on which prompt comes first.
std::vector<CanonicalPrompt> fixturePrompts() {
  std::vector<CanonicalPrompt> prompts;
  const auto dir = std::filesystem::path(QB_TEST_DATA_DIR) / "canonical";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".expected.json"))
      continue;
    // Cuts the 14-character suffix: "chat.expected.json" becomes "chat", from which the body's
    // file name is built.
    const std::string name = file.substr(0, file.size() - std::string(".expected.json").size());
    const nlohmann::json request = nlohmann::json::parse(readFile(entry.path()))["request"];
    const auto provider = ProviderKind::fromRawValue(request["provider"].get<std::string>());
    if (!provider) {
      ADD_FAILURE() << name << ": unknown provider";
      continue;
    }
    auto prompt = CanonicalPromptExtractor::extract(*provider, request["requestPath"].get<std::string>(),
                                                    readFile(dir / (name + ".body.json")),
                                                    request["headers"].get<HeaderMap>(), Timestamp{});
    if (!prompt) {
      ADD_FAILURE() << name << ": no prompt";
      continue;
    }
    prompts.push_back(std::move(*prompt));
  }
  return prompts;
}

TEST(StoredJSONTextTest, PromptsMatchTheTreeWriter) {
  std::vector<CanonicalPrompt> prompts = fixturePrompts();
  // Stops the test when fixtures are missing; otherwise the loop could pass having compared almost
  // nothing, and front() below needs at least one prompt.
  ASSERT_GE(prompts.size(), 5u);

  // Every optional member present, odd texts in every string field.
  CanonicalPrompt odd = prompts.front();
  odd.model = "m\x01\xff\xe2\x80\xa8";
  odd.sessionKey = "s/\"\\\t\xf0\x9f\x98\x80";
  odd.canonicalBytes = "\x00\xff binary\x80"s;
  // One breakpoint has a third member and the next has none, so both forms of the optional are
  // written.
  odd.cacheBreakpoints.push_back({"$.system[0]\n", "ephemeral", "1h\xc3"});
  odd.cacheBreakpoints.push_back({"$.tools", "ephemeral", std::nullopt});
  CanonicalSegment segment;
  segment.role = SegmentRole::message;
  segment.jsonPath = "$.messages[\xed\xa0\x80]";
  segment.subRole = "user\u2028";
  segment.cacheTTL = "5m";
  segment.hasCacheControl = true;
  // Negative here and in the span below, to check that signs are written the same way by both
  // writers.
  segment.estimatedTokens = -1;
  segment.value = JSONValue::object({{"text", JSONValue::string("\x1f")}, {"n", JSONValue::number(2.25)}});
  odd.segments.push_back(segment);
  odd.spans.push_back({-5, std::numeric_limits<int64_t>::max(), "$\x7f", SegmentRole::tools});
  odd.historyHeldByProvider = true;
  prompts.push_back(odd);
  // A default-built prompt covers empty strings, empty lists and absent optionals.
  prompts.push_back(CanonicalPrompt{});

  for (const CanonicalPrompt& prompt : prompts) {
    SCOPED_TRACE(prompt.model);
    EXPECT_EQ(storedJSONText(prompt), strictjson::dumpCompact(toJSON(prompt)));
  }
}

// Texts longer than a piece, with a character of every width, escapes and an
// invalid byte straddling each place a cut can fall.
CanonicalPrompt promptWithLongTexts(size_t canonicalBytes) {
  CanonicalPrompt prompt;
  prompt.model = "m";
  prompt.sessionKey = "s";
  prompt.canonicalBytes.resize(canonicalBytes);
  // 131 is odd, so the low byte of i * 131 + 7 takes all 256 values before it repeats; the
  // sequence starts 7, 138, 13.
  for (size_t i = 0; i < canonicalBytes; ++i)
    prompt.canonicalBytes[i] = static_cast<char>(i * 131 + 7);
  std::string mixed;
  // The run of plain letters grows from 0 to 6 and starts again, so the wide characters and
  // escapes do not recur at a fixed distance and cuts at a regular piece size fall on different
  // parts of them.
  for (size_t i = 0; mixed.size() < 3000; ++i)
    mixed += std::string(i % 7, 'a') + (i % 2 ? "\xe2\x82\xac" : "\xf0\x9f\x98\x80") + "\"\n\xc3\xa9\x01";
  // The plain run of 2500 bytes has nothing to escape and is longer than most of the piece sizes
  // tried, so it has to be cut as well.
  std::vector<JSONValue> parts{JSONValue::string(mixed), JSONValue::string(mixed + "\xff tail"),
                               JSONValue::string(std::string(2500, 'x')), JSONValue::integer(7)};
  CanonicalSegment segment;
  segment.role = SegmentRole::message;
  segment.jsonPath = "$.messages[0]";
  segment.value = JSONValue::object({{"content", JSONValue::array(parts)}, {"role", JSONValue::string("user")}});
  prompt.segments.push_back(segment);
  segment.jsonPath = "$.messages[1]";
  // The text begins with a four-byte character, so dropping one byte leaves three stray
  // continuation bytes at the front and shifts everything after them by one.
  segment.value = JSONValue::string(mixed.substr(1));
  prompt.segments.push_back(segment);
  for (int64_t i = 0; i < 40; ++i)
    prompt.spans.push_back({i * 10, i * 10 + 10, "$.messages[" + std::to_string(i) + "]", SegmentRole::message});
  return prompt;
}

TEST(StoredJSONTextTest, PiecesJoinIntoTheWholeTextAtEveryPieceSize) {
  std::vector<CanonicalPrompt> prompts = fixturePrompts();
  ASSERT_GE(prompts.size(), 5u);
  // Short and long lengths both cover the three remainders modulo 3, the group size of Base64, so
  // a group left unfinished at a cut or at the end is noticed.
  for (size_t bytes : {0, 1, 2, 3, 4, 3000, 3001, 3002})
    prompts.push_back(promptWithLongTexts(bytes));
  prompts.push_back(CanonicalPrompt{});

  for (const CanonicalPrompt& prompt : prompts) {
    const std::string whole = storedJSONText(prompt);
    SCOPED_TRACE(whole.substr(0, 80));
    // The size function must agree with the text actually written, to the byte.
    EXPECT_EQ(storedJSONTextSize(prompt), whole.size());
    // The smallest sizes are shorter than one escape or one wide character; the largest exceeds
    // the whole text of the prompts built here.
    for (size_t pieceBytes : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, size_t{1000}, size_t{1} << 20}) {
      SCOPED_TRACE(pieceBytes);
      std::string joined;
      size_t pieces = 0;
      size_t longest = 0;
      // The callback copies each view into joined before it returns. Empty pieces are not allowed,
      // and the returned length is the total over all pieces.
      const size_t length = writeStoredJSONText(prompt, pieceBytes, [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        joined += piece;
        ++pieces;
        longest = std::max(longest, piece.size());
      });
      EXPECT_EQ(joined, whole);
      EXPECT_EQ(length, whole.size());
      // The piece size is a target and not a strict limit, so the check is loose: for a text of
      // 20,000 bytes and a piece size of 1000, the longest piece must stay under 10,000. Prompts
      // with few canonical bytes are left out, because a single item may make up much of their
      // text.
      if (pieceBytes < whole.size() / 4 && prompt.canonicalBytes.size() > 1000) {
        EXPECT_LT(longest, whole.size() / 2) << "a piece grows with the text";
      }
    }
  }
}

} // namespace
} // namespace quillbrook
