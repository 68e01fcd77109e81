/*
 * Checks that encode and decode undo each other, over short strings and all 256 byte values, and
 * that decode refuses text which strays from the canonical padded form.
 */
#include "support/Base64.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {std::string("\xff\xfe\x00", 3), "//4A"},
               {std::string(1, '\0'), "AA=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    EXPECT_EQ(base64::decode(c.text), c.bytes) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  EXPECT_EQ(base64::decode(base64::encode(all)), all);
}

TEST(Base64Test, RejectsNonCanonicalText) {
  // "Zh==" and "Zm9=" have valid length and padding but leave non-zero unused bits; '-' and '_'
  // belong to the URL-safe alphabet.
  for (std::string_view bad :
       {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", "Zm 9", "Zh==", "Zm9=", "=Zm9", "Zg==Zg==", "Zm-v", "Zm_v", "===="})
    EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

} // namespace
} // namespace quillbrook
