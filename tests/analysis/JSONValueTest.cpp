/*
 * Checks the JSON value tree from text to value and back: parsing with its number rule, key order
 * and depth cap, conversion to and from nlohmann::json, and equality, hashing, summary, preview
 * and lookup on the finished value. Many cases send one value down two routes, such as parsed and
 * built or parsed and decoded, and demand the same answer. An integer beyond 64 bits in a text is
 * what brings in the fallback parser. Values built in code may hold repeated keys, while parsing
 * and decoding leave one pair per key.
 */
#include "analysis/JSONValue.h"

#include "support/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

using Kind = JSONValue::Kind;

// Unlike parsing, this keeps repeated keys, which the test of summary lengths and value counts
// relies on.
JSONValue obj(std::initializer_list<std::pair<std::string, JSONValue>> pairs) {
  JSONValue::Object members;
  for (const auto& [k, v] : pairs)
    members.push_back({k, v});
  return JSONValue::object(std::move(members));
}

JSONValue arr(std::initializer_list<JSONValue> elements) { return JSONValue::array(JSONValue::Array(elements)); }
JSONValue str(std::string s) { return JSONValue::string(std::move(s)); }
JSONValue num(double d) { return JSONValue::number(d); }
JSONValue integer(int64_t i) { return JSONValue::integer(i); }

// nested(2) gives [[1]]. The leaf adds no depth, so the depth of the parsed value equals levels; a
// leaf beyond 64 bits takes the same shape through the fallback parser.
std::string nested(int levels, std::string_view leaf = "1") {
  std::string s(static_cast<size_t>(levels), '[');
  s += leaf;
  s += std::string(static_cast<size_t>(levels), ']');
  return s;
}

TEST(JSONValueTest, ParseAppliesTheFrozenNumberRule) {
  // A whole value written with a fraction or exponent becomes an integer only below 1e16:
  // 9999999999999998.0 does, 1e16 does not. A plain integer literal has no such limit and stays an
  // integer over the full int64 range, so 9223372036854775808, one past the maximum, turns into a
  // number.
  const struct {
    const char* text;
    Kind kind;
    double value;
  } cases[] = {
      {"42", Kind::integer, 42},
      {"-7", Kind::integer, -7},
      {"1.0", Kind::integer, 1},
      {"2e3", Kind::integer, 2000},
      {"1.25e2", Kind::integer, 125},
      {"-0", Kind::integer, 0},
      {"-0.0", Kind::integer, 0},
      {"0.5", Kind::number, 0.5},
      {"1.5e-3", Kind::number, 0.0015},
      {"9999999999999998.0", Kind::integer, 9999999999999998.0},
      {"1e16", Kind::number, 1e16},
      {"9223372036854775807", Kind::integer, 9223372036854775807.0},
      {"-9223372036854775808", Kind::integer, -9223372036854775808.0},
      {"9223372036854775808", Kind::number, 9223372036854775808.0},
      {"18446744073709551615", Kind::number, 18446744073709551615.0},
      // Beyond 64 bits: simdjson refuses these, the fallback reads doubles.
      {"123456789012345678901234567890", Kind::number, 123456789012345678901234567890.0},
      {"-9223372036854775809", Kind::number, -9223372036854775809.0},
  };
  for (const auto& c : cases) {
    const JSONValue v = JSONValue::parse(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.numericValue(), c.value) << c.text;
  }
  // The table compares as doubles, where the int64 maximum rounds up to 2^63; only this check
  // shows that the last digit survives.
  EXPECT_EQ(JSONValue::parse("9223372036854775807").integerValue(), std::numeric_limits<int64_t>::max());
}

TEST(JSONValueTest, ParseReadsScalarsAndContainers) {
  const JSONValue v = JSONValue::parse(R"([1, 1.0, 2e3, 0.5, true, null, "x", {}, []])");
  const auto& e = *v.arrayValue();
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[0].integerValue(), 1);
  EXPECT_EQ(e[1].integerValue(), 1);
  EXPECT_EQ(e[2].integerValue(), 2000);
  EXPECT_EQ(e[3].numberValue(), 0.5);
  EXPECT_EQ(e[4].boolValue(), true);
  EXPECT_FALSE(e[4].integerValue().has_value()); // true is never the integer 1
  EXPECT_TRUE(e[5].isNull());
  EXPECT_EQ(*e[6].stringValue(), "x");
  EXPECT_EQ(e[7].objectPairs()->size(), 0u);
  EXPECT_EQ(e[8].arrayValue()->size(), 0u);
  EXPECT_EQ(JSONValue::parse("\"q\\u00e9\\n\"").stringValue()->compare("q\xC3\xA9\n"), 0);
  EXPECT_EQ(JSONValue::parse(" null ").kind(), Kind::null);
}

TEST(JSONValueTest, ParseRejectsWhatIsNotJSON) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "NaN",
      "[Infinity]",
      "1e400",
      "[123456789012345678901234567890, 1e400]", // the fallback parser refuses it too
      "01",
      "1 2",
      "{\"a\":1} x",
      "\"\\ud800\"", // lone surrogate escape
      "\"\\udc00x\"",
      "\"\xC3\x28\"",     // invalid UTF-8
      "\"\xED\xA0\x80\"", // encoded surrogate
      "\"a\tb\"",         // unescaped control character
      "'single'",
      nested(1025),
      nested(1025, "123456789012345678901234567890"), // too deep on the fallback path as well
  };
  for (const auto& text : cases) {
    // For the same text parse must throw an Error of the jsonParse kind and tryParse must return
    // nothing. ADD_FAILURE is reached only when no exception came; its message is cut to 40 bytes
    // because some texts hold over two thousand brackets.
    try {
      (void)JSONValue::parse(text);
      ADD_FAILURE() << "parsed: " << text.substr(0, 40);
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(errors::jsonParse)) << e.what();
    }
    EXPECT_FALSE(JSONValue::tryParse(text).has_value());
  }
}

// Keys past a string's own buffer own heap memory: a body refused half-way
// through its tree must free each exactly once (sanitizer builds catch a
// double free; release builds abort on it).
TEST(JSONValueTest, ParseRefusesTooDeepBodiesWithLongKeysAroundTheDeepValue) {
  const std::string longKey = "\"a_key_longer_than_a_short_string\"";
  // 1024 levels are allowed on their own, so it is the enclosing object or array that takes each
  // text over the cap, after at least one long key has been read.
  const std::string tooDeep = nested(1024);
  const std::vector<std::string> cases = {
      "{" + longKey + ":1,\"z\":" + tooDeep + "}",                   // a sibling before
      "{" + longKey + ":" + tooDeep + "}",                           // the deep value's own key
      "{" + longKey + ":{" + longKey + ":2,\"z\":" + tooDeep + "}}", // an enclosing object's too
      "[{" + longKey + ":{" + longKey + ":true}}," + tooDeep + "]",  // a finished object before
  };
  for (const auto& text : cases) {
    EXPECT_THROW((void)JSONValue::parse(text), Error) << text.substr(0, 60);
    EXPECT_FALSE(JSONValue::tryParse(text).has_value());
  }
}

TEST(JSONValueTest, ParseAcceptsTheDepthCapAndAByteOrderMark) {
  // This is the accepted side of the limit: 1024 levels pass on both parsers where 1025 fail. A
  // leading UTF-8 byte order mark is skipped on both as well.
  EXPECT_EQ(JSONValue::parse(nested(1024)).depth(), 1024);
  EXPECT_EQ(JSONValue::parse(nested(1024, "123456789012345678901234567890")).depth(), 1024);
  EXPECT_EQ(JSONValue::parse("\xEF\xBB\xBF{\"a\":1}"), obj({{"a", integer(1)}}));
  EXPECT_EQ(JSONValue::parse("\xEF\xBB\xBF"
                             "123456789012345678901234567890")
                .kind(),
            Kind::number);
}

TEST(JSONValueTest, ParsedObjectsAreSortedWithTheLastDuplicateWinning) {
  const JSONValue v = JSONValue::parse(R"({"b":1,"a":2,"c":{"z":1,"y":2},"a":3})");
  const auto& pairs = *v.objectPairs();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].key, "a");
  EXPECT_EQ(pairs[0].value.integerValue(), 3);
  EXPECT_EQ(pairs[1].key, "b");
  EXPECT_EQ(pairs[2].key, "c");
  EXPECT_EQ((*pairs[2].value.objectPairs())[0].key, "y");

  // Canonically equivalent keys are one key; code-point order, not UTF-16 order.
  const JSONValue u = JSONValue::parse("{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBC\x81\":2,\"e\xCC\x81\":3,\"\xC3\xA9\":4}");
  // The third and fourth keys are two spellings of é, so only the fourth pair's value stays.
  // U+1F600 sorts last by code point; in UTF-16 its first unit, D83D, would put it before U+FF01.
  const auto& upairs = *u.objectPairs();
  ASSERT_EQ(upairs.size(), 3u);
  EXPECT_EQ(upairs[0].key, "\xC3\xA9");
  EXPECT_EQ(upairs[0].value.integerValue(), 4);
  EXPECT_EQ(upairs[1].key, "\xEF\xBC\x81");     // U+FF01
  EXPECT_EQ(upairs[2].key, "\xF0\x9F\x98\x80"); // U+1F600

  // The fallback parser follows the same rules.
  const JSONValue f = JSONValue::parse(R"({"b":1,"a":2,"a":123456789012345678901234567890})");
  ASSERT_EQ(f.objectPairs()->size(), 2u);
  EXPECT_EQ((*f.objectPairs())[0].value.kind(), Kind::number);
}

TEST(JSONValueTest, ParsedKeysWithOneNonASCIICharacterAnywhereCompareAsText) {
  // Keys are checked for ASCII in words: a non-ASCII character at any place
  // of a key of any short length must make it compare as text.
  for (size_t length = 2; length <= 20; ++length) {
    for (size_t at = 0; at + 2 <= length; ++at) {
      // é takes two bytes, so it replaces two letters and the key keeps its length. The positions
      // include at = 7, where the character straddles two eight-byte words; the decomposed
      // spelling is one byte longer.
      std::string base(length, 'k');
      const std::string composed = base.replace(at, 2, "\xC3\xA9");                     // é
      const std::string decomposed = std::string(composed).replace(at, 2, "e\xCC\x81"); // e + U+0301
      SCOPED_TRACE(composed);
      const JSONValue v = JSONValue::parse("{\"" + composed + "\":1,\"" + decomposed + "\":2}");
      EXPECT_FALSE(v.hasASCIIKeys());
      ASSERT_EQ(v.objectPairs()->size(), 1u); // one key, the later pair
      EXPECT_EQ((*v.objectPairs())[0].value.integerValue(), 2);
      ASSERT_NE(v[decomposed], nullptr);
      EXPECT_EQ(v[composed]->integerValue(), 2);
      EXPECT_TRUE(JSONValue::parse("{\"" + std::string(length, 'k') + "\":1}").hasASCIIKeys());
    }
  }
}

TEST(JSONValueTest, ParsedASCIIKeysStayASCIIWhateverBytesFollowThem) {
  // A key is read in words that may pass its end: the bytes behind it (the
  // next text's length, non-ASCII text) belong to neither its order nor its
  // ASCII test, nor to the key itself.
  for (size_t length = 0; length <= 20; ++length) {
    for (size_t valueBytes : {size_t(0), size_t(1), size_t(200), size_t(40000)}) {
      const std::string key(length, 'k');
      // é is appended whole, so a request for 1 byte gives 2; the later check therefore compares
      // with value.size(), not valueBytes.
      std::string value;
      while (value.size() < valueBytes)
        value += "\xC3\xA9"; // é: its length and bytes have the top bit set
      SCOPED_TRACE(std::to_string(length) + " / " + std::to_string(valueBytes));
      const JSONValue v =
          JSONValue::parse("{\"" + key + "\":\"" + value + "\",\"" + key + "~\":\"" + value + "\",\"" + key + "\":1}");
      EXPECT_TRUE(v.hasASCIIKeys());
      const auto& pairs = *v.objectPairs();
      // The first and third keys are the same and the third wins, which gives 1. The key with ~ is
      // one byte longer and sorts after its prefix; at length 0 the two keys are the empty one and
      // ~ alone.
      ASSERT_EQ(pairs.size(), 2u);
      EXPECT_EQ(pairs[0].key, key);
      EXPECT_EQ(pairs[0].key, JSONKey(key)); // the bytes past the key take no part
      EXPECT_EQ(pairs[0].value.integerValue(), 1);
      EXPECT_EQ(pairs[1].key, key + "~");
      EXPECT_EQ(pairs[1].value.stringValue()->size(), value.size());
    }
  }
}

TEST(JSONValueTest, ParsedObjectsKeepTheLastOfRepeatedKeysWhateverTheirOrder) {
  // Repeats found by the order check, by the short sort or past its limit.
  std::string longText = "{";
  std::string longExpected;
  // Keys k00 to k32 arrive in order, then k05 comes again with 99, so 34 pairs must shrink to 33
  // with 99 in the sixth place. The zero padding makes byte order match numeric order.
  for (int i = 0; i < 33; ++i) {
    const std::string key = (i < 10 ? "k0" : "k") + std::to_string(i);
    longText += "\"" + key + "\":" + std::to_string(i) + ",";
    longExpected += key + "=" + std::to_string(i == 5 ? 99 : i) + ",";
  }
  longText += R"("k05":99})";
  longExpected.pop_back();
  struct Case {
    std::string text;
    std::string expected;
  };
  // The last row needs its explicit length of 17, since a plain literal would end at the first
  // NUL. There ab, ab NUL and ab NUL c must stay three keys in that order: padded with zero bytes
  // the first two would look equal, so the length has to decide.
  const std::vector<Case> cases{
      {R"({"a":1,"a":2})", "a=2"},
      {R"({"a":1,"b":2,"b":3})", "a=1,b=3"},
      {R"({"b":1,"a":2,"b":3})", "a=2,b=3"},
      {R"({"a":1,"b":2,"a":3})", "a=3,b=2"},
      {R"({"c":1,"a":2,"b":3,"a":4,"c":5})", "a=4,b=3,c=5"},
      {R"({"a":1,"b":2,"c":3})", "a=1,b=2,c=3"},
      {longText, longExpected},
      // Keys ordered by their first eight bytes, then by the rest.
      {R"({"abcdefghZ":1,"abcdefghA":2,"abcdefgh":3})", "abcdefgh=3,abcdefghA=2,abcdefghZ=1"},
      {R"({"abcdf":1,"abcd":2,"abcde":3,"abce":4})", "abcd=2,abcde=3,abcdf=1,abce=4"},
      {R"({"b":1,"ab":2,"a":3,"ba":4})", "a=3,ab=2,b=1,ba=4"},
      {R"({"ab\u0000c":1,"ab":2,"ab\u0000":3})", std::string("ab=2,ab\0=3,ab\0c=1", 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const JSONValue v = JSONValue::parse(c.text);
    std::string got;
    for (const auto& m : *v.objectPairs())
      got += (got.empty() ? "" : ",") + std::string(m.key) + "=" + std::to_string(*m.value.integerValue());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(JSONValueTest, LargeObjectsSortAndDeduplicateLikeSmallOnes) {
  // Enough keys to leave the small inline buffers and the insertion sort.
  for (int count : {5, 17, 40, 300}) {
    // Keys run downwards and each is followed at once by its repeat, so both sorting and merging
    // have work to do. With 17 keys or more, k007 appears with 7 and then 1007, and must end up
    // eighth, holding 1007.
    std::string text = "{";
    for (int i = count - 1; i >= 0; --i) {
      char key[16];
      std::snprintf(key, sizeof key, "k%03d", i);
      text += std::string(i == count - 1 ? "" : ",") + "\"" + key + "\":" + std::to_string(i);
      text += std::string(",\"") + key + "\":" + std::to_string(i + 1000); // duplicate: the later wins
    }
    text += "}";
    const JSONValue v = JSONValue::parse(text);
    const auto& pairs = *v.objectPairs();
    ASSERT_EQ(pairs.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(pairs[static_cast<size_t>(i)].key.substr(1), (i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i));
      EXPECT_EQ(pairs[static_cast<size_t>(i)].value.integerValue(), i + 1000);
    }
    // Decoding and code-built objects agree with parsing.
    EXPECT_EQ(JSONValue::fromFoundation(nlohmann::json::parse(text)), v);
  }
}

TEST(JSONValueTest, SubscriptFindsTheFirstPairByTextEquality) {
  // Objects built in code keep both pairs named a, and lookup returns the first, 1; a parsed text
  // would have kept only the last, 3. A missing key, or a value that is not an object, gives a
  // null pointer.
  const JSONValue built = JSONValue::object({{"a", integer(1)}, {"b", integer(2)}, {"a", integer(3)}});
  EXPECT_EQ(built["a"]->integerValue(), 1);
  EXPECT_EQ(built["missing"], nullptr);
  EXPECT_EQ(arr({integer(1)})["a"], nullptr);
  EXPECT_EQ(str("a")["a"], nullptr);
  const JSONValue accented = obj({{"e\xCC\x81", integer(5)}});
  ASSERT_NE(accented["\xC3\xA9"], nullptr);
  EXPECT_EQ(accented["\xC3\xA9"]->integerValue(), 5);
}

TEST(JSONValueTest, EqualityFollowsTheValueTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An integer and a number are equal when their values are, but neither a boolean nor a string
  // equals an integer. Distinct keys compare without regard to order, while array elements and
  // repeated keys compare in order.
  EXPECT_EQ(integer(1), num(1.0));
  EXPECT_EQ(num(1.0), integer(1));
  EXPECT_NE(integer(1), num(1.5));
  EXPECT_NE(num(nan), num(nan));
  EXPECT_EQ(num(0.0), num(-0.0));
  EXPECT_EQ(obj({{"a", integer(1)}, {"b", integer(2)}}), obj({{"b", integer(2)}, {"a", integer(1)}}));
  EXPECT_NE(obj({{"a", integer(1)}}), obj({{"a", integer(1)}, {"b", integer(2)}}));
  EXPECT_NE(arr({integer(1), integer(2)}), arr({integer(2), integer(1)}));
  EXPECT_NE(str("1"), integer(1));
  EXPECT_NE(JSONValue::boolean(true), integer(1));
  EXPECT_EQ(JSONValue::null(), JSONValue::null());
  EXPECT_NE(JSONValue::null(), str(""));
  EXPECT_EQ(str("\xC3\xA9"), str("e\xCC\x81"));
  // Repeated keys count and are compared in stored order.
  EXPECT_EQ(JSONValue::object({{"a", integer(1)}, {"a", integer(2)}}),
            JSONValue::object({{"a", integer(1)}, {"a", integer(2)}}));
  EXPECT_NE(JSONValue::object({{"a", integer(1)}, {"a", integer(2)}}),
            JSONValue::object({{"a", integer(2)}, {"a", integer(1)}}));
  EXPECT_EQ(JSONValue::parse(R"({"x":[1,{"y":2.0}]})"), obj({{"x", arr({num(1.0), obj({{"y", integer(2)}})})}}));
}

TEST(JSONValueTest, HashIsConsistentWithEquality) {
  const std::pair<JSONValue, JSONValue> equalPairs[] = {
      {integer(1), num(1.0)},
      {num(0.0), num(-0.0)},
      {obj({{"a", integer(1)}, {"b", str("x")}}), obj({{"b", str("x")}, {"a", num(1.0)}})},
      {str("\xC3\xA9"), str("e\xCC\x81")},
      {JSONValue::parse(R"({"k":[1,2,{"z":null}]})"), JSONValue::parse(R"({"k":[1.0,2,{"z":null}]})")},
  };
  for (const auto& [a, b] : equalPairs) {
    ASSERT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    EXPECT_EQ(std::hash<JSONValue>{}(a), std::hash<JSONValue>{}(b));
  }
  // Unequal values may share a hash by contract; these two checks ask for more, so that element
  // order and the kind of a value both count.
  EXPECT_NE(arr({integer(1), integer(2)}).hashValue(), arr({integer(2), integer(1)}).hashValue());
  EXPECT_NE(str("1").hashValue(), integer(1).hashValue());
}

TEST(JSONValueTest, EstimateEqualsTheSummaryLength) {
  // In a summary, array elements are joined by a newline and empty ones left out; object pairs are
  // joined by a space and stay even when their value is empty. The object with b and a gives 3
  // bytes for a, 1 for the space and 9 for b: 13.
  const struct {
    JSONValue value;
    int64_t estimate;
    std::string summary;
  } cases[] = {
      {obj({{"a", str("xy")}}), 5, "a: xy"},
      {arr({str(""), str("ab"), integer(1)}), 4, "ab\n1"},
      {JSONValue::boolean(true), 4, "true"},
      {JSONValue::boolean(false), 5, "false"},
      {JSONValue::null(), 0, ""},
      {arr({}), 0, ""},
      {obj({}), 0, ""},
      {arr({JSONValue::null(), str("")}), 0, ""},
      {obj({{"b", arr({integer(1), str(""), JSONValue::boolean(true)})}, {"a", JSONValue::null()}}), 13,
       "a:  b: 1\ntrue"},
      {num(0.5), 3, "0.5"},
      {num(-0.0), 4, "-0.0"},
      {num(1e-5), 5, "1e-05"},
      {integer(-17), 3, "-17"},
      {obj({{"k", obj({})}, {"j", arr({arr({}), str("q")})}}), 8, "j: q k: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.plainTextSummary(), c.summary);
    EXPECT_EQ(c.value.estimatedUTF8ByteCount(), c.estimate) << c.summary;
    EXPECT_EQ(static_cast<int64_t>(c.value.plainTextSummary().size()), c.value.estimatedUTF8ByteCount());
  }
}

TEST(JSONValueTest, PreviewIsBoundedInGraphemeClusters) {
  // The preview puts spaces where the summary puts newlines and keeps the separator of the empty
  // string, hence the two spaces between 1 and true.
  const JSONValue mixed = obj({{"b", arr({integer(1), str(""), JSONValue::boolean(true)})}, {"a", JSONValue::null()}});
  // Lengths count what a reader sees as one character: the thumb with its skin tone is eight bytes
  // but one unit, and so is CR LF. A length of zero or less gives an empty text.
  const struct {
    JSONValue value;
    int64_t maxLength;
    std::string preview;
  } cases[] = {
      {mixed, 140, "a:  b: 1  true"},
      {obj({{"key", str("value")}}), 3, "key"},
      {obj({{"key", str("value")}}), 6, "key: v"},
      {str("hello world"), 5, "hello"},
      {str("hello world"), 0, ""},
      {str("hello"), -3, ""},
      {arr({str("ab"), str("cd"), str("ef")}), 4, "ab c"},
      {arr({str("ab"), str("cd")}), 2, "ab"},
      {arr({JSONValue::null(), str("x")}), 10, "x"},
      {str("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDok"), 2, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDo"}, // skin-tone emoji is one
      {str("a\r\nb"), 2, "a\r\n"},
      {str("e\xCC\x81"
           "x"),
       1, "e\xCC\x81"},
      {str("long"), std::numeric_limits<int64_t>::max(), "long"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value.plainTextPreview(c.maxLength), c.preview) << c.maxLength;
}

TEST(JSONValueTest, PreviewStopsEarlyOnHugeValues) {
  // Seven characters are used up by the first two elements, 3 + 1 + 3, so the remaining 199998
  // cannot affect the result.
  JSONValue::Array many(200000, str("abc"));
  const JSONValue big = JSONValue::array(std::move(many));
  EXPECT_EQ(big.plainTextPreview(7), "abc abc");
}

TEST(JSONValueTest, FoundationConversionRoundTrips) {
  const JSONValue v = JSONValue::parse(R"({"a":[1,2.5,"x",true,null],"b":{"c":-3}})");
  const nlohmann::json j = v.toFoundation();
  EXPECT_EQ(j.dump(), R"({"a":[1,2.5,"x",true,null],"b":{"c":-3}})");
  EXPECT_EQ(JSONValue::fromFoundation(j), v);

  // Decoding uses the parse rule: whole doubles below 1e16 are integers.
  const JSONValue decoded =
      JSONValue::fromFoundation(nlohmann::json::parse(R"([1.5, 7, 2.0, 1e17, 18446744073709551615])"));
  // 2.0 becomes an integer just as in parsing; 1e17 is past the 1e16 limit and
  // 18446744073709551615 past int64, so both become numbers.
  const auto& e = *decoded.arrayValue();
  EXPECT_EQ(e[0].kind(), Kind::number);
  EXPECT_EQ(e[1].kind(), Kind::integer);
  EXPECT_EQ(e[2].kind(), Kind::integer);
  EXPECT_EQ(e[3].kind(), Kind::number);
  EXPECT_EQ(e[4].kind(), Kind::number);

  // Sorted keys, one per key; encoding writes the later of a repeated key.
  EXPECT_EQ((*JSONValue::fromFoundation(nlohmann::json::parse(R"({"b":1,"a":2})")).objectPairs())[0].key, "a");
  const JSONValue repeated = JSONValue::object({{"a", integer(1)}, {"a", integer(2)}});
  EXPECT_EQ(repeated.toFoundation().dump(), R"({"a":2})");
}

TEST(JSONValueTest, EncodingRefusesNonFiniteAndDecodingRefusesDeepValues) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    try {
      (void)arr({num(bad)}).toFoundation();
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(errors::jsonEncoding));
    }
  }
  nlohmann::json deep = 1;
  for (int i = 0; i < 1025; ++i)
    deep = nlohmann::json::array({std::move(deep)});
  try {
    (void)JSONValue::fromFoundation(deep);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(errors::jsonDecoding));
  }
  // Binary is a type of nlohmann::json without a JSON counterpart, so decoding has to refuse it.
  nlohmann::json binary = nlohmann::json::binary({1, 2});
  try {
    (void)JSONValue::fromFoundation(binary);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.detail(), "Unsupported JSON value");
  }
}

TEST(JSONValueTest, CodeBuiltValuesCannotExceedTheDepthCap) {
  // The scalar counts as depth 0, so kMaxDepth wraps land exactly on the cap. One more object
  // around it throws while it is being built, not in some later walk.
  JSONValue v = integer(1);
  for (int i = 0; i < JSONValue::kMaxDepth; ++i)
    v = arr({v});
  EXPECT_EQ(v.depth(), JSONValue::kMaxDepth);
  try {
    (void)obj({{"k", v}});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(errors::invalidValue));
  }
}

TEST(JSONValueTest, EveryWalkHandlesTheDeepestValue) {
  // Objects are used here so that keys, too, take part at each level. The value goes through
  // depth, summary, estimate, preview, both conversions, equality and hashing, and each has to
  // cope with the full nesting.
  std::string text;
  for (int i = 0; i < JSONValue::kMaxDepth; ++i)
    text += "{\"k\":";
  text += "\"leaf\"";
  text += std::string(JSONValue::kMaxDepth, '}');
  const JSONValue v = JSONValue::parse(text);
  EXPECT_EQ(v.depth(), JSONValue::kMaxDepth);
  EXPECT_EQ(static_cast<int64_t>(v.plainTextSummary().size()), v.estimatedUTF8ByteCount());
  EXPECT_EQ(v.plainTextPreview(6), "k: k: ");
  const JSONValue copy = JSONValue::fromFoundation(v.toFoundation());
  EXPECT_EQ(copy, v);
  EXPECT_EQ(copy.hashValue(), v.hashValue());
}

TEST(JSONValueTest, ParsesBodiesLargerThanTheRetainedParser) {
  // 5000 strings of 1000 bytes, each with two quotes and a comma, make about 5.0 million bytes.
  // The closing 1 follows the last comma and is the 5001st element.
  std::string text = "[";
  const std::string chunk(1000, 'x');
  for (int i = 0; i < 5000; ++i)
    text += "\"" + chunk + "\",";
  text += "1]";
  const JSONValue v = JSONValue::parse(text); // over 4 MB: a parser of its own
  EXPECT_EQ(v.arrayValue()->size(), 5001u);
  EXPECT_EQ(JSONValue::parse("[1,2]").arrayValue()->size(), 2u); // the thread's parser still works
}

TEST(JSONValueTest, ParseInPlaceReadsNothingPastTheEnd) {
  const std::string large = [] {
    std::string text = "[";
    for (int i = 0; i < 5000; ++i)
      text += "\"" + std::string(1000, 'y') + "\",";
    return text + "2]";
  }();
  // Each text sits in a buffer whose next bytes would change its meaning.
  const struct {
    const char* name;
    std::string text;
    std::string after;
  } cases[] = {
      {"number", "12", "34"},
      {"object", R"({"a":1})", R"(,"b":2})"},
      {"unterminated string stays unterminated", R"(["abc)", R"("])"},
      {"byte-order mark", "\xEF\xBB\xBF[true]", "[false]"},
      {"integer beyond 64 bits", "[123456789012345678901234567890]", "0]"},
      {"larger than the retained parser", large, "]"},
      {"not JSON", "nul", "l"},
  };
  for (const auto& c : cases) {
    // The text is followed by bytes that would continue it and then 64 spaces, and the second
    // argument tells tryParse how many bytes lie behind the text. For 12 followed by 34 that is
    // 66, yet the answer must be 12, not 1234.
    std::string buffer = c.text + c.after + std::string(64, ' ');
    const std::string_view text(buffer.data(), c.text.size());
    const auto inPlace = JSONValue::tryParse(text, buffer.size() - text.size());
    const auto copied = JSONValue::tryParse(std::string(c.text));
    // The copy lacks those following bytes, so it serves as the reference. The assertion also
    // protects the dereference below, as both results are then either set or empty.
    ASSERT_EQ(inPlace.has_value(), copied.has_value()) << c.name;
    if (copied) {
      EXPECT_EQ(*inPlace, *copied) << c.name;
    }
  }
  EXPECT_EQ(*JSONValue::tryParse(std::string_view("12 ", 2), 64), integer(12));
  EXPECT_FALSE(JSONValue::tryParse(std::string_view("[\"abc\"]", 5), 64).has_value());
}

TEST(JSONValueTest, CopiesShareNodes) {
  const JSONValue v = JSONValue::parse(R"({"big":"text"})");
  const JSONValue copy = v; // NOLINT
  EXPECT_EQ(copy.objectPairs(), v.objectPairs());
}

// Every container keeps its summary length and value count; parsed, decoded and
// built forms of one value agree on both, and the length is the summary's.
TEST(JSONValueTest, ContainersKeepTheirSummaryLengthAndValueCount) {
  struct Case {
    const char* text;
    size_t values;
  };
  // The count takes in the container itself and each value below it, but not the keys. The object
  // with b and a has itself, the array, its three elements and null: 6.
  const Case cases[] = {
      {"1", 1},
      {"[]", 1},
      {"{}", 1},
      {R"(["", "ab", 1])", 4},
      {R"({"b":[1,"",true],"a":null})", 6},
      {R"([[1,2],[3],{"k":{"deep":["x",{"y":"z"}]}}])", 12},
      {R"({"\u00e9t\u00e9":"summer","ascii":"x"})", 3},
  };
  for (const Case& c : cases) {
    const JSONValue parsed = JSONValue::parse(c.text);
    const JSONValue decoded = JSONValue::fromFoundation(nlohmann::json::parse(c.text));
    EXPECT_EQ(parsed.valueCount(), c.values) << c.text;
    EXPECT_EQ(decoded.valueCount(), c.values) << c.text;
    EXPECT_EQ(parsed.estimatedUTF8ByteCount(), static_cast<int64_t>(parsed.plainTextSummary().size())) << c.text;
    EXPECT_EQ(decoded.estimatedUTF8ByteCount(), parsed.estimatedUTF8ByteCount()) << c.text;
  }
  const JSONValue built = obj({{"a", arr({str("xy"), integer(1)})}, {"a", str("")}});
  // Both pairs named a count: object, array, xy, 1 and the empty string make 5. The empty value
  // still writes its key and separator, which brings the summary to 11 bytes.
  EXPECT_EQ(built.valueCount(), 5u);
  EXPECT_EQ(built.estimatedUTF8ByteCount(), static_cast<int64_t>(std::string("a: xy\n1 a: ").size()));
}

// Shapes that take more tree per byte than agent bodies do: the tree outgrows
// its first block and still reads back whole.
TEST(JSONValueTest, ParsesBodiesDenserThanTheTreeEstimate) {
  std::string emptyObjects = "[";
  std::string singlePairs = "[";
  for (int i = 0; i < 20000; ++i) {
    emptyObjects += i > 0 ? ",{}" : "{}";
    // Each piece is 18 bytes of text yet holds four values: two objects, an array and true.
    singlePairs += (i > 0 ? "," : "") + std::string(R"({"k":[{"a":true}]})");
  }
  emptyObjects += "]";
  singlePairs += "]";
  for (const std::string& text : {emptyObjects, singlePairs, nested(1000)}) {
    const JSONValue parsed = JSONValue::parse(text);
    // nlohmann::json parses the text on its own, so agreement shows that no value was lost or
    // changed as the tree grew. The counts come to 20001, 80001 and 1001.
    EXPECT_EQ(parsed, JSONValue::fromFoundation(nlohmann::json::parse(text)));
    EXPECT_EQ(parsed.valueCount(), JSONValue::fromFoundation(nlohmann::json::parse(text)).valueCount());
  }
}

// A part taken from a parsed tree keeps what it needs after the tree is gone,
// however it was taken; the sanitizer build checks that nothing dangles or leaks.
TEST(JSONValueTest, PartsOutliveTheParsedTree) {
  const std::string longText(200, 'y');
  const std::string longKey = "a_key_longer_than_a_short_string_buffer";
  const std::string body =
      R"({"list":[{")" + longKey + R"(":")" + longText + R"("},"short",7],"tail":")" + longText + "\"}";
  JSONValue assigned;
  std::vector<JSONValue> kept;
  JSONValue::Array copiedElements;
  {
    const JSONValue root = JSONValue::parse(body);
    // The parts are taken by copy assignment, by adding an element and a member to a vector, and
    // by copying the whole array, so that each way of taking one is tried. root is destroyed at
    // the closing brace.
    assigned = *root["list"];
    kept.push_back((*root["list"]->arrayValue())[0]);
    kept.emplace_back(*root["tail"]);
    copiedElements = *root["list"]->arrayValue();
  }
  ASSERT_EQ(assigned.arrayValue()->size(), 3u);
  EXPECT_EQ(*(*assigned.arrayValue())[0][longKey]->stringValue(), longText);
  EXPECT_EQ(*kept[0][longKey]->stringValue(), longText);
  EXPECT_EQ(*kept[1].stringValue(), longText);
  ASSERT_EQ(copiedElements.size(), 3u);
  EXPECT_EQ(*copiedElements[1].stringValue(), "short");
  EXPECT_EQ(copiedElements[2], JSONValue::integer(7));
  // Built values may hold parsed ones; they keep them too.
  const JSONValue built = JSONValue::array(std::move(copiedElements));
  // With the other holders gone, built is the only one left that keeps the long text alive.
  assigned = JSONValue();
  kept.clear();
  EXPECT_EQ(*(*built.arrayValue())[0][longKey]->stringValue(), longText);
}

} // namespace
} // namespace quillbrook
