/*
 * Checks the typed JSON readers, the writers and the text parser, along with the error kind each
 * failure carries. Readers fail with jsonDecoding, the number writer with jsonEncoding and the
 * parser with jsonParse, so callers can tell the stages apart.
 */
#include "support/StrictJSON.h"

#include "support/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quillbrook {
namespace {

namespace J = strictjson;

// False covers both no exception and an Error of another kind; other exception types pass through
// and fail the test.
bool decodingFails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.is(errors::jsonDecoding);
  }
  return false;
}

// The value decides, not the spelling: 200.0 reads as 200, but 200.7 is refused. "e" is one past
// the maximum and fits only an unsigned type, so an unchecked conversion would turn it negative.
TEST(StrictJSONTest, IntegersMustBeWholeAndInRange) {
  const nlohmann::json j = nlohmann::json::parse(
      R"({"a":200,"b":200.0,"c":200.7,"d":9223372036854775807,"e":9223372036854775808,"f":-9223372036854775808,
          "g":true,"h":"5","i":9.3e18,"j":-0.0,"k":null})");
  EXPECT_EQ(J::readInt64(j, "a"), 200);
  EXPECT_EQ(J::readInt64(j, "b"), 200);
  EXPECT_EQ(J::readInt64(j, "d"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(J::readInt64(j, "f"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(J::readInt64(j, "j"), 0);
  for (const char* key : {"c", "e", "g", "h", "i", "k", "missing"})
    EXPECT_TRUE(decodingFails([&] { (void)J::readInt64(j, key); })) << key;
  EXPECT_EQ(J::readOptionalInt64(j, "k"), std::nullopt);
  EXPECT_EQ(J::readOptionalInt64(j, "missing"), std::nullopt);
  // Optional excuses a null or missing key, not a value of the wrong form.
  EXPECT_TRUE(decodingFails([&] { (void)J::readOptionalInt64(j, "c"); }));
}

TEST(StrictJSONTest, OtherReaders) {
  const nlohmann::json j = nlohmann::json::parse(R"({"d":1,"s":"x","b":false,"t":"2024-05-01T12:34:56Z","n":null})");
  EXPECT_EQ(J::readDouble(j, "d"), 1.0);
  EXPECT_EQ(J::readString(j, "s"), "x");
  EXPECT_EQ(J::readBool(j, "b"), false);
  EXPECT_EQ(J::readTimestamp(j, "t"), Timestamp(std::chrono::seconds(1714566896)));
  EXPECT_EQ(J::readOptionalString(j, "n"), std::nullopt);
  EXPECT_TRUE(decodingFails([&] { (void)J::readDouble(j, "s"); }));
  EXPECT_TRUE(decodingFails([&] { (void)J::readBool(j, "d"); }));
  EXPECT_TRUE(decodingFails([&] { (void)J::readString(j, "n"); }));
  EXPECT_TRUE(decodingFails([&] { (void)J::readTimestamp(j, "s"); }));
  // A container that is not an object gives the same decoding error.
  EXPECT_TRUE(decodingFails([&] { (void)J::readString(nlohmann::json::array(), "s"); }));
}

TEST(StrictJSONTest, WritersRefuseNonFiniteNumbers) {
  EXPECT_EQ(J::finiteNumber(1.5), nlohmann::json(1.5));
  // nlohmann::json would otherwise write NaN and infinity as null, losing the value silently.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    try {
      (void)J::finiteNumber(bad);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(errors::jsonEncoding));
    }
  }
  EXPECT_EQ(J::dumpCompact(nlohmann::json::parse(R"({"b":1,"a":[true]})")), R"({"a":[true],"b":1})");
  // The lone lead byte becomes U+FFFD; the library's default dump throws on invalid UTF-8.
  EXPECT_EQ(J::dumpCompact(nlohmann::json("bad\xC3")), "\"bad\xEF\xBF\xBD\"");
}

TEST(StrictJSONTest, ParseTextBoundsNesting) {
  EXPECT_EQ(J::parseText(R"({"a":1})")["a"], 1);
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The limit is inclusive: kMaxStoredDepth levels parse, one more is refused.
  EXPECT_NO_THROW((void)J::parseText(nested(J::kMaxStoredDepth)));
  for (const std::string& bad : {nested(J::kMaxStoredDepth + 1), std::string("{"), std::string("nope")}) {
    try {
      (void)J::parseText(bad);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(errors::jsonParse));
    }
  }
}

} // namespace
} // namespace quillbrook
