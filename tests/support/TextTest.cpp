#include "support/Text.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// e with acute: precomposed and decomposed.
const std::string kComposed = "caf\xC3\xA9";
const std::string kDecomposed = "cafe\xCC\x81";

TEST(TextTest, EqualityIsCanonicalEquivalence) {
  EXPECT_TRUE(text::equal(kComposed, kDecomposed));
  EXPECT_TRUE(text::equal("abc", "abc"));
  EXPECT_FALSE(text::equal("abc", "abd"));
  EXPECT_FALSE(text::equal("abc", "ABC"));
  EXPECT_TRUE(text::equal("\xE2\x84\xAA", "K"));     // Kelvin sign is canonically K
  EXPECT_FALSE(text::equal("\xC3\x28", "\xC3\x29")); // ill-formed input compares by bytes
  EXPECT_EQ(text::hash(kComposed), text::hash(kDecomposed));
  EXPECT_EQ(text::toNFC(kDecomposed), kComposed);
}

TEST(TextTest, OrderIsByScalarValuesOfNFCForms) {
  EXPECT_TRUE(text::compare("a", "b") < 0);
  EXPECT_TRUE(text::compare("Z", "a") < 0);
  EXPECT_TRUE(text::compare("ab", "abc") < 0);
  EXPECT_TRUE(text::compare(kComposed, kDecomposed) == 0);
  // U+FF01 sorts before U+1F600 by scalar value, though its UTF-16 unit is larger.
  EXPECT_TRUE(text::compare("\xEF\xBC\x81", "\xF0\x9F\x98\x80") < 0);
  // NFC first: decomposed "e" + acute equals U+00E9, which sorts after "z".
  EXPECT_TRUE(text::compare("e\xCC\x81", "ez") > 0);
  EXPECT_TRUE(text::less("a", "b"));
  EXPECT_FALSE(text::less("b", "b"));
}

TEST(TextTest, TrimsUnicodeWhitespace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  run-42 \n", "run-42"},
      {"\t\r\n\v\f x \f", "x"},
      {"\xC2\xA0nbsp\xC2\xA0", "nbsp"},         // U+00A0
      {"\xE3\x80\x80wide\xE2\x80\xA8", "wide"}, // U+3000, U+2028
      {"\xC2\x85next", "next"},                 // U+0085
      {"\xE2\x80\x8Bzw", "\xE2\x80\x8Bzw"},     // U+200B is not white space
      {"\xEF\xBB\xBF"
       "bom",
       "\xEF\xBB\xBF"
       "bom"}, // neither is U+FEFF
      {"   ", ""},
      {"", ""},
      {"a b", "a b"},
      {"x\xC3\xA9", "x\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::trimWhitespaceAndNewlines(c.in), c.out) << c.in;
}

TEST(TextTest, LowercasesWithoutLocale) {
  EXPECT_EQ(text::lowercased("GPT-4O-Mini"), "gpt-4o-mini");
  EXPECT_EQ(text::lowercased("\xE2\x84\xAA"), "k");          // Kelvin sign
  EXPECT_EQ(text::lowercased("\xC3\x89TAT"), "\xC3\xA9tat"); // ÉTAT
  EXPECT_EQ(text::lowercased("I\xCC\x87"), "i\xCC\x87");
  EXPECT_EQ(text::lowercased("\xC4\xB0"), "i\xCC\x87"); // U+0130, root locale
}

TEST(TextTest, DecodesWithOneReplacementPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\x80z", "a" + fffd + "z"},
      {"\xE2\x82", fffd}, // truncated three-byte sequence: one subpart
      {"\xE2\x82z", fffd + "z"},
      {"\xF0\x9F\x98", fffd},
      {"\xC0\xAF", fffd + fffd},            // overlong: two subparts
      {"\xED\xA0\x80", fffd + fffd + fffd}, // surrogate
      {"ok\xC3\xA9", "ok\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::decodeUTF8Replacing(c.in), c.out);
  EXPECT_TRUE(text::isValidUTF8("ok\xC3\xA9"));
  EXPECT_FALSE(text::isValidUTF8("\xED\xA0\x80"));
  EXPECT_FALSE(text::isValidUTF8("\xF4\x90\x80\x80"));
}

TEST(TextTest, CountsGraphemeClusters) {
  const struct {
    std::string in;
    int64_t count;
  } cases[] = {
      {"", 0},          {"abc", 3},
      {"a\r\nb", 3},    {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDok", 3}, // thumbs up with skin tone
      {kDecomposed, 4}, {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},   // flag
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::characterCount(c.in), c.count) << c.in;
  EXPECT_EQ(text::prefixCharacters(kDecomposed, 4), kDecomposed);
  EXPECT_EQ(text::prefixCharacters(kDecomposed, 3), "caf");
  EXPECT_EQ(text::prefixCharacters("a\r\nb", 2), "a\r\n");
  EXPECT_EQ(text::prefixCharacters("abc", 0), "");
  EXPECT_EQ(text::prefixCharacters("abc", -1), "");
  EXPECT_EQ(text::prefixCharacters("abc", 99), "abc");
}

TEST(TextTest, ReplaceAll) {
  EXPECT_EQ(text::replaceAll("a\nb\n", "\n", "\\n"), "a\\nb\\n");
  EXPECT_EQ(text::replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(text::replaceAll("abc", "", "x"), "abc");
}

} // namespace
} // namespace quillbrook
