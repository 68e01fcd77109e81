/*
 * Checks that an Error built from a kind and a detail keeps the kind's code and joins prefix and
 * detail into one message.
 */
#include "support/Error.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(ErrorTest, DescriptionIsPrefixPlusDetail) {
  constexpr ErrorKind kOpen{"store.open", "SQLite open failed: "};
  const Error e(kOpen, "disk I/O error");
  EXPECT_EQ(e.code(), "store.open");
  EXPECT_EQ(e.errorDescription(), "SQLite open failed: disk I/O error");
  EXPECT_STREQ(e.what(), "SQLite open failed: disk I/O error");
  EXPECT_TRUE(e.is(kOpen));
  EXPECT_FALSE(e.is(errors::jsonParse));
  // Equality also holds without an ErrorKind.
  EXPECT_EQ(e, Error("store.open", "SQLite open failed: ", "disk I/O error"));
}

} // namespace
} // namespace quillbrook
