/*
 * Pins down how a header list that keeps order, spelling and repeats is searched, compared and
 * filtered. Lookups ignore case, while equality and the dictionary form do not. The closing table
 * test gives input lists with the exact list that may go on to the upstream, resting on the
 * hop-by-hop names checked just before it.
 */
#include "proxy/RawHTTPHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillbrook {
namespace {

using Pairs = std::vector<HeaderPair>;

TEST(RawHTTPHeadersTest, LooksUpNamesCaseInsensitively) {
  const RawHTTPHeaders headers(Pairs{{"Content-Length", "5"}, {"X-A", "1"}, {"content-length", "6"}});
  EXPECT_EQ(headers.firstValue("content-length"), "5");
  EXPECT_EQ(headers.firstValue("CONTENT-LENGTH"), "5");
  EXPECT_EQ(headers.values("Content-length"), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(headers.firstValue("x-b"), std::nullopt);
  EXPECT_TRUE(headers.values("x-b").empty());
  // Full Unicode lower-casing: the Kelvin sign lower-cases to "k".
  const RawHTTPHeaders kelvin(Pairs{{"X-\xE2\x84\xAA"
                                     "ey",
                                     "v"}});
  // The name literal above is split after \xAA because "e" is a hex digit and would otherwise be
  // read as part of the escape.
  EXPECT_EQ(kelvin.firstValue("x-key"), "v");
}

// The second "Accept" replaces "a" with "b", while "accept" stays a separate key with "c": names
// merge only when spelled the same.
TEST(RawHTTPHeadersTest, DictionaryKeepsNamesAsReceivedAndLastValueWins) {
  const RawHTTPHeaders headers(Pairs{{"Accept", "a"}, {"Accept", "b"}, {"accept", "c"}});
  const std::map<std::string, std::string> expected = {{"Accept", "b"}, {"accept", "c"}};
  EXPECT_EQ(headers.dictionaryLastWins(), expected);
}

TEST(RawHTTPHeadersTest, EqualityIsPositionalAndCaseSensitive) {
  EXPECT_EQ(RawHTTPHeaders(Pairs{{"A", "1"}, {"B", "2"}}), RawHTTPHeaders(Pairs{{"A", "1"}, {"B", "2"}}));
  EXPECT_NE(RawHTTPHeaders(Pairs{{"A", "1"}}), RawHTTPHeaders(Pairs{{"a", "1"}}));
  EXPECT_NE(RawHTTPHeaders(Pairs{{"A", "1"}, {"B", "2"}}), RawHTTPHeaders(Pairs{{"B", "2"}, {"A", "1"}}));
}

// Content-Length and Host are in the full set but are not hop-by-hop for responses, which fits the
// sizes 11 and 9. A name added to either list has to be reflected in these counts.
TEST(RawHTTPHeadersTest, HopByHopListsAreFixed) {
  EXPECT_EQ(RawHTTPHeaders::hopByHopHeaderNames().size(), 11u);
  EXPECT_TRUE(RawHTTPHeaders::hopByHopHeaderNames().contains("content-length"));
  EXPECT_TRUE(RawHTTPHeaders::hopByHopHeaderNames().contains("host"));
  const auto response = RawHTTPHeaders::responseHopByHopHeaderNames();
  EXPECT_EQ(response.size(), 9u);
  for (std::string_view name : response)
    EXPECT_TRUE(RawHTTPHeaders::hopByHopHeaderNames().contains(std::string(name)));
  EXPECT_TRUE(RawHTTPHeaders::isResponseHopByHopHeaderName("Transfer-Encoding"));
  EXPECT_FALSE(RawHTTPHeaders::isResponseHopByHopHeaderName("Content-Length"));
  EXPECT_FALSE(RawHTTPHeaders::isResponseHopByHopHeaderName("Host"));
}

// Besides the fixed names, a Connection header can name more to drop: "close, X-Custom" and "
// x-other ," remove X-Custom and X-Other, leaving X-Kept, so items are trimmed, matched without
// case and skipped when empty. In the last row the NUL value is built with an explicit length,
// since a plain literal would end at the NUL and lose the byte under test.
TEST(RawHTTPHeadersTest, ForwardsOnlyEndToEndHeaders) {
  const struct {
    const char* name;
    Pairs in;
    // Compared as a whole list, so a changed order, spelling or number of repeats fails the row
    // too.
    Pairs forwarded;
  } cases[] = {
      {"hop-by-hop names in any case, and Expect",
       {{"HOST", "a"},
        {"Content-Length", "3"},
        {"transfer-ENCODING", "chunked"},
        {"TE", "trailers"},
        {"Trailer", "x"},
        {"Trailers", "x"},
        {"Upgrade", "h2c"},
        {"Keep-Alive", "5"},
        {"Proxy-Authorization", "p"},
        {"proxy-authenticate", "p"},
        {"Connection", "keep-alive"},
        {"Expect", "100-continue"}},
       {}},
      {"names a Connection header lists, from every Connection header",
       {{"Connection", "close, X-Custom"},
        {"X-Custom", "1"},
        {"connection", " x-other ,"},
        {"X-Other", "2"},
        {"X-Kept", "3"}},
       {{"X-Kept", "3"}}},
      {"a Connection value of commas and blanks excludes nothing more",
       {{"Connection", " , ,, "}, {"X-A", "1"}},
       {{"X-A", "1"}}},
      {"markers, credentials and coding pass unchanged, repeats one line each in order",
       {{"x-quillbrook-session", "s 1"},
        {"Authorization", "Bearer k"},
        {"x-api-key", "sk"},
        {"Content-Encoding", "gzip"},
        {"X-Dup", "1"},
        {"x-dup", "2"},
        {"X-Dup", ""}},
       {{"x-quillbrook-session", "s 1"},
        {"Authorization", "Bearer k"},
        {"x-api-key", "sk"},
        {"Content-Encoding", "gzip"},
        {"X-Dup", "1"},
        {"x-dup", "2"},
        {"X-Dup", ""}}},
      {"names that are empty or not tokens, and values with line breaks",
       {{"", "v"},
        {"Bad Name", "v"},
        {"X(y)", "v"},
        {"X-\xC3\xA9", "v"},
        {"X-A", "a\r\nInjected: 1"},
        {"X-B", std::string("b\0", 2)},
        {"X-Ok!#$%&'*+-.^_`|~", "v"}},
       {{"X-Ok!#$%&'*+-.^_`|~", "v"}}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name in the message
    // shows which one failed.
    EXPECT_EQ(RawHTTPHeaders(c.in).forwardableUpstreamHeaders(), c.forwarded) << c.name;
  }
}

} // namespace
} // namespace quillbrook
