/*
 * Checks the text form of random UUIDs and which strings parse accepts, using parse and uuidString
 * as inverses of each other.
 */
#include "support/UUID.h"

#include <gtest/gtest.h>

#include <set>

namespace quillbrook {
namespace {

TEST(UUIDTest, RandomIsVersionFourUpperCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const UUID id = UUID::random();
    const std::string text = id.uuidString();
    // Must be fatal, since the fixed indexes below need the full length.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // Index 19 opens the fourth group (8+1+4+1+4+1); variant bits 10 leave only 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    for (char c : text)
      EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
    EXPECT_EQ(UUID::parse(text), id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UUIDTest, ParsesEitherCaseAndNothingElse) {
  const auto upper = UUID::parse("123E4567-E89B-12D3-A456-426614174000");
  const auto lower = UUID::parse("123e4567-e89b-12d3-a456-426614174000");
  // Stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(lower->uuidString(), "123E4567-E89B-12D3-A456-426614174000");
  EXPECT_EQ(std::hash<UUID>{}(*upper), std::hash<UUID>{}(*lower));
  // Beyond the empty string, these cover missing hyphens, braces, one digit too few or too many, a
  // non-hex digit and a wrong separator.
  for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
                          "123e4567-e89b-12d3-a456-42661417400", "123e4567-e89b-12d3-a456-4266141740000",
                          "g23e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456_426614174000"})
    EXPECT_FALSE(UUID::parse(bad).has_value()) << bad;
}

} // namespace
} // namespace quillbrook
