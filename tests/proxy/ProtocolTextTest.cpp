/*
 * Tests a case-insensitive comparison whose second argument is already lowercase, covering length
 * mismatches and bytes outside A to Z.
 */
#include "proxy/ProtocolText.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillbrook {
namespace {

TEST(ProtocolTextTest, EqualsLowercasedASCIIFoldsOnlyASCIILetters) {
  struct Case {
    std::string_view text;
    std::string_view lowered;
    bool equal;
  };
  // '[' and '{' differ by 0x20, just as 'A' and 'a' do, so folding by that bit without a range
  // check would wrongly match them.
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"CONTENT-TYPE", "content-type", true},
      {"content-type", "content-type", true},
      {"Content-Typ", "content-type", false},
      {"Content-Types", "content-type", false},
      {"", "", true},
      {"Accept", "accept-encoding", false},
      {"[", "{", false},               // '[' is not 'Z' + 1 folded
      {"\xC3\x84", "\xC3\xA4", false}, // non-ASCII letters are not folded
      {"\xE2\x84\xAA", "k", false},    // nor is the Kelvin sign
  };
  for (const Case& c : cases)
    EXPECT_EQ(protocoltext::equalsLowercasedASCII(c.text, c.lowered), c.equal) << c.text << " / " << c.lowered;
}

} // namespace
} // namespace quillbrook
