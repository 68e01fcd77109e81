/*
 * Checks that a span's path behaves as a plain text value whichever side of
 * PathText::kInlineCapacity its length falls. The first test runs each path in kPaths through
 * construction, copy, move, assignment, JSON and hashing. The second covers equality, which
 * follows the text's meaning and not its bytes.
 */
#include "analysis/BytePathSpan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace quillbrook {
namespace {

// Paths at and around the inline capacity, and far beyond it.
const std::vector<std::string> kPaths{
    "",
    "system",
    std::string(PathText::kInlineCapacity, 'p'),
    std::string(PathText::kInlineCapacity + 1, 'q'),
    "messages[1234].content[5].input.properties.path.description.longer.than.any.buffer",
};

TEST(BytePathSpanTest, PathsKeepTheirTextThroughCopiesAndMoves) {
  for (const std::string& path : kPaths) {
    const BytePathSpan span{3, 9, path, SegmentRole::tools};
    EXPECT_EQ(span.jsonPath, path);
    EXPECT_EQ(span.jsonPath.size(), path.size());

    BytePathSpan copy = span;
    EXPECT_EQ(copy, span) << path;
    BytePathSpan moved = std::move(copy);
    EXPECT_EQ(moved.jsonPath, path);
    EXPECT_TRUE(copy.jsonPath.empty()); // NOLINT(bugprone-use-after-move): a moved-from path is empty

    // Assignment over every other length, both ways, and onto itself.
    for (const std::string& other : kPaths) {
      // Pairing each path with every other makes assignment replace a long path by a short one and
      // the reverse, as well as one of equal length.
      BytePathSpan target{0, 1, other, SegmentRole::system};
      target = span;
      EXPECT_EQ(target.jsonPath, path);
      target = BytePathSpan{0, 1, other, SegmentRole::system};
      EXPECT_EQ(target.jsonPath, other);
      const BytePathSpan& self = target;
      // Self-assignment has to leave the path intact; releasing the old text before copying would
      // lose it.
      target = self;
      EXPECT_EQ(target.jsonPath, other);
    }

    EXPECT_EQ(bytePathSpanFromJSON(toJSON(span)), span) << path;
    EXPECT_EQ(std::hash<BytePathSpan>{}(span), std::hash<BytePathSpan>{}(BytePathSpan{3, 9, path, SegmentRole::tools}));
  }
}

TEST(BytePathSpanTest, PathsCompareAsText) {
  // The first path holds a precomposed é in two bytes, the second an e followed by a combining
  // accent, so 5 bytes equal 6.
  EXPECT_EQ((BytePathSpan{0, 1, "caf\xC3\xA9", SegmentRole::message}),
            (BytePathSpan{0, 1, "cafe\xCC\x81", SegmentRole::message}));
  // These two sit on either side of the inline capacity and must stay distinct.
  EXPECT_NE((BytePathSpan{0, 1, kPaths[2], SegmentRole::message}),
            (BytePathSpan{0, 1, kPaths[3], SegmentRole::message}));
}

} // namespace
} // namespace quillbrook
