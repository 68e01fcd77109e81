#include "support/Base64.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"}};
  for (const auto& c : cases) {
    std::string bytes(c.bytes.data(), c.bytes.size());
    if (c.text == "//4A")
      bytes = std::string("\xff\xfe\x00", 3);
    EXPECT_EQ(base64::encode(bytes), c.text);
    EXPECT_EQ(base64::decode(c.text), bytes) << c.text;
  }
}

TEST(Base64Test, RejectsNonCanonicalText) {
  for (std::string_view bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", "Zm 9", "Zh==", "Zm9=", "=Zm9", "Zg==Zg==",
                               "Zm-v", "Zm_v"})
    EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

} // namespace
} // namespace quillbrook
