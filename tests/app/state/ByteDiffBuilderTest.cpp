/*
 * Pins down how two prompts become a before/after byte-diff presentation, from the small helpers
 * up to the whole build. Tables of literal strings drive the character diff, tail
 * re-synchronisation, byte window, prefix preview and segment comparison. The build tests join
 * these through trace records: a miss with a stored offset and both prompts takes the byte window,
 * while the other shown cases take their tokens from the stored snippets. The demo fixture runs
 * the same build over generated turns, paired by provider and session. Limits of 96, 320, 360 and
 * 900 count bytes; 8, 110 and 160 count characters.
 */
#include "state/ByteDiffBuilder.h"

#include "store/DemoGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

using ByteDiffBuilder::detail::AlignedWindow;
namespace detail = ByteDiffBuilder::detail;

// Three bytes in UTF-8, so a text with this mark is longer in bytes than the bytes it was cut
// from. The size bounds at the end of the demo tests leave room for it.
const std::string kEllipsis = "\u2026";
const std::string kReplacement = "\uFFFD";

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// ---- character diff -------------------------------------------------------

struct DivergenceCase {
  // Streamed into the failure message, because the rows of a table share one EXPECT line and could
  // not be told apart otherwise.
  const char* name;
  std::string before;
  std::string after;
  // Initialised by position: shared prefix, before difference, before suffix, after difference,
  // after suffix. The suffix appears once for each side because the window code can cut or mark
  // the two sides differently.
  AlignedWindow expected;
};

// The prefix is taken first and the suffix from what is left. For "aa" and "aaa" the prefix uses
// up both letters of the before side, so no suffix remains and the after side keeps one "a" as its
// difference. Comparison is by whole character, which is why a lone "e" does not match "e" plus
// its accent.
TEST(ByteDiffBuilderStringDivergence, SplitsCommonPrefixDifferingMiddleAndCommonSuffix) {
  const std::vector<DivergenceCase> cases = {
      {"worked example", "model=a1/x", "model=b2/x", {"model=", "a1", "/x", "b2", "/x"}},
      {"empty before", "", "abc", {"", "", "", "abc", ""}},
      {"both empty", "", "", {}},
      {"identical", "same", "same", {"same", "", "", "", ""}},
      // The suffix may not reach back into the common prefix: "aa" vs "aaa".
      {"suffix limited by prefix", "aa", "aaa", {"aa", "", "", "a", ""}},
      // Composed and decomposed é are the same character.
      {"canonical equivalence", "caf\u00E9!", "cafe\u0301?", {"caf\u00E9", "!", "", "?", ""}},
      // A base letter and its combining mark are never split apart.
      {"grapheme not split", "xe\u0301", "xe", {"x", "e\u0301", "", "e", ""}},
      {"flag emoji is one character",
       "\U0001F1E9\U0001F1EA1",
       "\U0001F1E9\U0001F1EA2",
       {"\U0001F1E9\U0001F1EA", "1", "", "2", ""}},
      {"CR LF is one character", "a\r\nb", "a\rb", {"a", "\r\n", "b", "\r", "b"}},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the results of the rows after
    // it.
    EXPECT_EQ(detail::computeStringDivergence(c.before, c.after), c.expected) << c.name;
  }
}

// ---- re-synchronisation of the tails ----------------------------------------

TEST(ByteDiffBuilderResync, FindsTheEarliestCommonEightCharacterRun) {
  // In the worked example the remainders after "abc" are "XYZmnopqrstuv" and "Qmnopqrstuv". The
  // run "mnopqrst" starts at character 3 of the first and 1 of the second, so "XYZ" and "Q" become
  // the differences and the text from the run onwards becomes the suffix.
  const std::vector<DivergenceCase> cases = {
      {"worked example", "abcXYZmnopqrstuv", "abcQmnopqrstuv", {"abc", "XYZ", "mnopqrstuv", "Q", "mnopqrstuv"}},
      // Remainders under 8 characters: the plain diff of the whole tails.
      {"short remainder", "abcXY12", "abcQ12", {"abc", "XY", "12", "Q", "12"}},
      // No common run of 8: plain diff of the whole tails (common suffix "tail").
      {"no common run",
       "head-AAAAAAAAAA-tail",
       "head-BBBBBBBBBB-tail",
       {"head-", "AAAAAAAAAA", "-tail", "BBBBBBBBBB", "-tail"}},
      // The first hit (k 2, j 2) wins over the later (3, 3); the scan stops at k 4.
      {"earliest run wins", "xx12345678zz", "yy12345678zz", {"", "xx", "12345678zz", "yy", "12345678zz"}},
      {"insertion on the current side",
       "prefix 01234567 rest",
       "prefix NEW01234567 rest",
       {"prefix ", "", "01234567 rest", "NEW", "01234567 rest"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::resyncAndDiffTails(c.before, c.after), c.expected) << c.name;
  }
}

TEST(ByteDiffBuilderResync, CutsSuffixesAtOneHundredSixtyCharactersWithoutEllipsis) {
  // All ASCII, so the byte-based substr(0, 160) below picks exactly 160 characters. With accented
  // text the two counts would part.
  const std::string common = repeat("0123456789", 30); // 300 characters
  const AlignedWindow w = detail::resyncAndDiffTails("X" + common, "Y" + common);
  EXPECT_EQ(w.beforeDiff, "X");
  EXPECT_EQ(w.afterDiff, "Y");
  EXPECT_EQ(w.beforeSuffix, common.substr(0, 160));
  EXPECT_EQ(w.afterSuffix, common.substr(0, 160));
}

// A run of 8 starting at character 240 fills 240 to 247 and just fits in 248 characters; starting
// at 241 it would need character 248, which lies outside. The two halves of the test sit on either
// side of that edge.
TEST(ByteDiffBuilderResync, LooksOnlyAtTheFirstCharactersOfEachRemainder) {
  // The only common run starts at character 241 of the current remainder:
  // beyond the 248-character index window (last start 240), so no resync.
  const std::string run = "QRSTUVWX";
  // The first characters differ and so do the last ("!" against "?"), so the plain diff finds
  // neither prefix nor suffix. A resync would yield a suffix beginning with the run, which makes
  // the two outcomes easy to tell apart.
  const std::string before = "_" + run + "!";
  const std::string after = repeat("a", 241) + run + "?";
  const AlignedWindow w = detail::resyncAndDiffTails(before, after);
  EXPECT_EQ(w, detail::computeStringDivergence(before, after));

  // At character 240 it is still found.
  const AlignedWindow found = detail::resyncAndDiffTails(before, repeat("a", 240) + run + "?");
  EXPECT_EQ(found.beforeDiff, "_");
  EXPECT_EQ(found.afterDiff, repeat("a", 240));
}

// ---- aligned byte window ----------------------------------------------------

TEST(ByteDiffBuilderAlignedWindow, CutsContextAndTailsAroundTheOffset) {
  struct Case {
    const char* name;
    std::string prev;
    std::string curr;
    // Signed, since a stored offset may be negative or lie past both buffers. The table expects -5
    // to act as 0, and 50 against "abc" and "abcdef" to act as 3, the length of the shorter
    // buffer.
    int64_t offset;
    AlignedWindow expected;
  };
  // Exactly the context limit: 96 bytes before the offset are shown without a mark, while the
  // 97-byte head below loses its first byte and gains an ellipsis.
  const std::string head96 = repeat("h", 96);
  const std::string head97 = repeat("h", 97);
  const std::vector<Case> cases = {
      {"offset 0", "Aabcdefghij", "Babcdefghij", 0, {"", "A", "abcdefghij", "B", "abcdefghij"}},
      {"offset 96 keeps the whole head", head96 + "A", head96 + "B", 96, {head96, "A", "", "B", ""}},
      {"offset 97 cuts to 96 bytes with ellipsis",
       head97 + "A",
       head97 + "B",
       97,
       {kEllipsis + head96, "A", "", "B", ""}},
      {"current extends previous", "shared", "shared+more", 6, {"shared", "", "", "+more", ""}},
      {"offset beyond the shorter buffer is clamped", "abc", "abcdef", 50, {"abc", "", "", "def", ""}},
      // The context always comes from the current buffer.
      {"offset beyond both buffers", "abc", "abd", 10, {"abd", "", "", "", ""}},
      {"negative offset counts as 0", "xy", "zy", -5, {"", "x", "y", "z", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::computeAlignedWindow(c.prev, c.curr, c.offset), c.expected) << c.name;
  }
}

TEST(ByteDiffBuilderAlignedWindow, MarksBuffersThatGoOnAfterTheWindow) {
  // The current side adds 400 bytes: its token holds the first 360, then "…".
  const std::string added = repeat("z", 400);
  // The offset 4 is the end of "base", so the previous tail is empty and takes no ellipsis. The
  // current tail has 400 bytes, 40 more than the window, so its suffix holds the mark even though
  // there is no common text.
  const AlignedWindow extended = detail::computeAlignedWindow("base", "base" + added, 4);
  EXPECT_EQ(extended.beforeDiff, "");
  EXPECT_EQ(extended.beforeSuffix, "");
  EXPECT_EQ(extended.afterDiff, repeat("z", 360));
  EXPECT_EQ(extended.afterSuffix, kEllipsis);

  // Both tails fall back to the character diff with no common suffix, and
  // the previous buffer goes on: its trailing context is the ellipsis alone.
  const AlignedWindow alone = detail::computeAlignedWindow("A" + repeat("p", 400), "B" + repeat("c", 10), 0);
  // The previous tail is 401 bytes and is cut at 360; the current one is 11 bytes and fits. The
  // ellipsis therefore belongs to one side alone.
  EXPECT_EQ(alone.beforeSuffix, kEllipsis);
  EXPECT_EQ(alone.afterSuffix, "");
}

// A start edge moves forward and an end edge moves back, so adjusting to a character boundary can
// only shrink a window, never push it past its byte limit.
TEST(ByteDiffBuilderAlignedWindow, KeepsOuterEdgesOnCharacterBoundaries) {
  // 95 ASCII bytes then "é" (2 bytes): with the offset after it, byte
  // end-96 is the continuation byte of "é", so the context starts after it.
  const std::string head = "\u00E9" + repeat("a", 95); // 97 bytes, é first
  const AlignedWindow w = detail::computeAlignedWindow(head + "X", head + "Y", 97);
  // The plain cut would be at 97 - 96 = 1, inside the first character. It moves on to byte 2,
  // which leaves 95 bytes of context instead of 96.
  EXPECT_EQ(w.prefixContext, kEllipsis + repeat("a", 95));

  // A tail cut at +360 that would split "é" (bytes 359 and 360) stops before it.
  const AlignedWindow cut = detail::computeAlignedWindow(repeat("p", 359) + "\u00E9" + "rest", repeat("q", 10), 0);
  EXPECT_EQ(cut.beforeDiff, repeat("p", 359));
  EXPECT_EQ(cut.beforeSuffix, kEllipsis);
}

TEST(ByteDiffBuilderAlignedWindow, DivergenceInsideAMultiByteCharacterShowsReplacementCharacters) {
  // "é" (C3 A9) vs "è" (C3 A8): the first divergent byte is the second one,
  // so each half of the split character decodes as U+FFFD.
  const AlignedWindow w = detail::computeAlignedWindow("x\u00E9"
                                                       "1",
                                                       "x\u00E8"
                                                       "2",
                                                       2);
  // The first mark stands for the lead byte before the offset. The second comes from the tails:
  // both begin with a stray continuation byte that decodes to the same mark, so the character diff
  // counts it as common prefix and it joins the context. The differences are then just "1" and
  // "2".
  EXPECT_EQ(w.prefixContext, "x" + kReplacement + kReplacement);
  EXPECT_EQ(w.beforeDiff, "1");
  EXPECT_EQ(w.afterDiff, "2");
}

// ---- decoding and the shared-prefix preview -----------------------------------

TEST(ByteDiffBuilderDecode, RepairsInvalidBytesNulsAndCarriageReturns) {
  EXPECT_EQ(detail::decodeSafe("ok"), "ok");
  // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part of
  // the \xFF escape. The explicit length must stay equal to the number of bytes.
  EXPECT_EQ(detail::decodeSafe(std::string("a\xFF"
                                           "b",
                                           3)),
            "a" + kReplacement + "b");
  // The length argument is needed here: building the string from the pointer alone would stop at
  // the NUL and test just "a". The NUL is shown as a space.
  EXPECT_EQ(detail::decodeSafe(std::string("a\0b", 3)), "a b");
  // Both carriage returns vanish, the one before a line feed and the one at the very end, so no
  // extra line break is left behind.
  EXPECT_EQ(detail::decodeSafe("line1\r\nline2\r"), "line1\nline2");
  // A two-byte sequence cut off after its lead byte gives one replacement character instead of
  // being dropped.
  EXPECT_EQ(detail::decodeSafe(std::string("\xC3", 1)), kReplacement);
}

TEST(ByteDiffBuilderPrefixPreview, ShowsShortPrefixesWholeAndLongOnesAsHeadAndTail) {
  const std::string bytes = repeat("0123456789", 100); // 1,000 ASCII bytes
  EXPECT_EQ(detail::formatPrefixPreview(bytes, 0), "");
  EXPECT_EQ(detail::formatPrefixPreview(bytes, -3), "");
  // 900 is the largest count shown whole; one byte more switches to head and tail.
  EXPECT_EQ(detail::formatPrefixPreview(bytes, 900), bytes.substr(0, 900));
  // Head and tail take 320 bytes each, so 901 - 640 = 261 bytes are left out and the tail starts
  // at 901 - 320 = 581.
  EXPECT_EQ(detail::formatPrefixPreview(bytes, 901),
            bytes.substr(0, 320) + "\n\n  \u22EF [261 identical prefix bytes omitted] \u22EF\n\n" +
                bytes.substr(581, 320));
  EXPECT_EQ(detail::formatPrefixPreview(bytes, 1000),
            bytes.substr(0, 320) + "\n\n  \u22EF [360 identical prefix bytes omitted] \u22EF\n\n" +
                bytes.substr(680, 320));
  // A shared count beyond the buffer is clamped to it.
  EXPECT_EQ(detail::formatPrefixPreview("abc", 50), "abc");
}

TEST(ByteDiffBuilderPrefixPreview, MovesHeadAndTailCutsOffContinuationBytes) {
  // Byte 320 is the continuation byte of "é" at 319..320: the head stops at 319.
  const std::string bytes = repeat("a", 319) + "\u00E9" + repeat("b", 680); // 1,001 bytes
  const std::string preview = detail::formatPrefixPreview(bytes, 1001);
  EXPECT_EQ(preview.substr(0, 319), repeat("a", 319));
  // The head ends at 319 and the tail starts at 1001 - 320 = 681, so 681 - 319 = 362 bytes are
  // omitted. The count follows the adjusted cut; the unadjusted one would give 361.
  EXPECT_NE(preview.find("[362 identical prefix bytes omitted]"), std::string::npos);
  EXPECT_EQ(preview.find(kReplacement), std::string::npos);
}

// ---- segment comparison -----------------------------------------------------

CanonicalSegment segment(SegmentRole role, std::string path, std::string text) {
  CanonicalSegment s;
  s.role = role;
  s.jsonPath = std::move(path);
  s.value = JSONValue::string(std::move(text));
  // A fixed filler value; the test that checks copied fields overrides it with 42 so that a copy
  // can be told from this default.
  s.estimatedTokens = 3;
  return s;
}

// Segments and bytes are set independently and need not describe the same prompt. Segment tests
// leave the bytes empty, and byte tests leave the segments empty.
CanonicalPrompt prompt(std::vector<CanonicalSegment> segments, std::string bytes = {}) {
  CanonicalPrompt p;
  p.segments = std::move(segments);
  p.canonicalBytes = std::move(bytes);
  return p;
}

// Flattens rows to "status id" so that a mismatch prints readably. An id is the position and path,
// as in "0:system[0]"; removed rows carry their own "removed:" prefix and the position in the
// previous prompt, hence "removed removed:1:messages[0]".
std::vector<std::string> statuses(const std::vector<SegmentComparisonItem>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows)
    out.emplace_back(std::string(row.status.rawValue()) + " " + row.id);
  return out;
}

// Pairing goes by index, not by path: in the role change case tools[0] is compared with system[0],
// and the row takes the path of the current side. Positions beyond the end of the current prompt
// follow as removed rows.
TEST(ByteDiffBuilderSegments, PairsSegmentsByPositionWithTheStatusRules) {
  const auto sys = segment(SegmentRole::system, "system[0]", "You are helpful.");
  const auto tool = segment(SegmentRole::tools, "tools[0]", "search");
  const auto m0 = segment(SegmentRole::message, "messages[0]", "hi");
  const auto m1 = segment(SegmentRole::message, "messages[1]", "there");
  const auto m1b = segment(SegmentRole::message, "messages[1]", "changed");
  const auto m10 = segment(SegmentRole::message, "messages[10]", "same");

  struct Case {
    const char* name;
    std::optional<CanonicalPrompt> previous;
    std::optional<CanonicalPrompt> current;
    // With a path given, messages[10] is expected as diverged although its segment is equal in
    // both prompts. Without one, the equal segment after a value change goes back to matched.
    std::optional<std::string> path;
    // Matters even without a previous prompt: the same two segments give "added" for row 0 under
    // cacheHit but "diverged" under missingCacheBreakpoint.
    RootCause cause;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no current prompt", prompt({sys}), std::nullopt, std::nullopt, RootCause::cacheHit, {}},
      {"no previous prompt",
       std::nullopt,
       prompt({sys, m0}),
       std::nullopt,
       RootCause::cacheHit,
       {"added 0:system[0]", "added 1:messages[0]"}},
      {"no previous prompt, missing breakpoint",
       std::nullopt,
       prompt({sys, m0}),
       std::nullopt,
       RootCause::missingCacheBreakpoint,
       {"diverged 0:system[0]", "added 1:messages[0]"}},
      {"appended turn",
       prompt({sys, m0}),
       prompt({sys, m0, m1}),
       std::nullopt,
       RootCause::cacheHit,
       {"matched 0:system[0]", "matched 1:messages[0]", "added 2:messages[1]"}},
      {"role change diverges before any divergence",
       prompt({tool, m0}),
       prompt({sys, m0}),
       std::nullopt,
       RootCause::toolOrderDrift,
       {"diverged 0:system[0]", "matched 1:messages[0]"}},
      {"value change then identical",
       prompt({sys, m1, m0}),
       prompt({sys, m1b, m0}),
       std::nullopt,
       RootCause::midHistoryMutation,
       {"matched 0:system[0]", "diverged 1:messages[1]", "matched 2:messages[0]"}},
      // After a divergence the path is a plain text prefix test:
      // "messages[10]" begins with "messages[1]".
      {"path prefix after divergence",
       prompt({sys, m0, m10}),
       prompt({m0, m1, m10}),
       std::string("messages[10].content"),
       RootCause::modelOrSystemSwitch,
       {"diverged 0:messages[0]", "diverged 1:messages[1]", "diverged 2:messages[10]"}},
      {"removed segments follow",
       prompt({sys, m0, m1}),
       prompt({sys}),
       std::nullopt,
       RootCause::midHistoryMutation,
       {"matched 0:system[0]", "removed removed:1:messages[0]", "removed removed:2:messages[1]"}},
      {"current without segments",
       prompt({sys, m0}),
       prompt({}),
       std::nullopt,
       RootCause::midHistoryMutation,
       {"removed removed:0:system[0]", "removed removed:1:messages[0]"}},
  };
  for (const auto& c : cases) {
    // An absent prompt is passed as null, which differs from a prompt with no segments: no current
    // prompt gives no rows, while an empty current prompt lists the previous segments as removed.
    const auto rows = detail::buildSegmentComparisons(c.previous ? &*c.previous : nullptr,
                                                      c.current ? &*c.current : nullptr, c.path, c.cause);
    EXPECT_EQ(statuses(rows), c.expected) << c.name;
  }
}

TEST(ByteDiffBuilderSegments, CopiesSegmentFieldsIntoTheRow) {
  CanonicalSegment s = segment(SegmentRole::message, "messages[0]", "hello");
  s.subRole = "user";
  s.hasCacheControl = true;
  s.cacheTTL = "1h";
  s.estimatedTokens = 42;
  const CanonicalPrompt current = prompt({s});
  const auto rows = detail::buildSegmentComparisons(nullptr, &current, std::nullopt, RootCause::cacheHit);
  // ASSERT, since indexing rows[0] below would be undefined if the result were empty.
  ASSERT_EQ(rows.size(), 1u);
  const SegmentComparisonItem expected{
      "0:messages[0]",          "messages[0]", SegmentRole::message, std::string("user"), 42, true, std::string("1h"),
      SegmentDiffStatus::added, "hello"};
  EXPECT_EQ(rows[0], expected);
}

TEST(ByteDiffBuilderSegments, PreviewFlattensLineFeedsTrimsAndCutsAtOneHundredTenCharacters) {
  // The inner line feed becomes a space and stays, while the spaces and line feed at the outer
  // ends are trimmed away.
  EXPECT_EQ(detail::segmentPreview(JSONValue::string("  line one\nline two \n")), "line one line two");
  EXPECT_EQ(detail::segmentPreview(JSONValue::string(repeat("x", 110))), repeat("x", 110));
  EXPECT_EQ(detail::segmentPreview(JSONValue::string(repeat("x", 111))), repeat("x", 110) + kEllipsis);
  // Characters, not bytes: 111 accented letters cut to 110 of them.
  EXPECT_EQ(detail::segmentPreview(JSONValue::string(repeat("e\u0301", 111))), repeat("e\u0301", 110) + kEllipsis);
}

// ---- whole build ----------------------------------------------------------------

TraceRecord trace(std::shared_ptr<const CanonicalPrompt> p, RootCause cause) {
  // Byte counts, offset and snippets are left at their defaults, so a build test sets just the
  // fields it depends on. The prompt may be null, which stands for a trace whose prompt was not
  // kept.
  TraceRecord t;
  t.id = UUID::random();
  t.model = "claude-sonnet-4";
  t.sessionKey = "s1";
  t.canonicalPrompt = std::move(p);
  t.diff.rootCause = cause;
  return t;
}

TEST(ByteDiffBuilderBuild, WithoutPreviousTurnUsesStoredSnippetsAndCurrentBytes) {
  auto current = std::make_shared<const CanonicalPrompt>(
      prompt({segment(SegmentRole::system, "system[0]", "s"), segment(SegmentRole::message, "messages[0]", "m")},
             "0123456789"));
  TraceRecord t = trace(current, RootCause::missingCacheBreakpoint);
  t.diff.firstDivergentByteOffset = 3; // no previous prompt: snippet path all the same
  t.diff.beforeSnippet = std::nullopt;
  t.diff.afterSnippet = "abc";

  const ByteDiffPresentation p = ByteDiffBuilder::build(nullptr, t);
  EXPECT_FALSE(p.hasPreviousTurn);
  EXPECT_EQ(p.previousTurnTimestamp, std::nullopt);
  EXPECT_EQ(p.previousTurnModel, std::nullopt);
  // There is no previous buffer to measure, while the current count comes from the ten bytes of
  // the prompt.
  EXPECT_EQ(p.previousBytesCount, 0);
  EXPECT_EQ(p.currentBytesCount, 10);
  EXPECT_EQ(p.firstDivergentByteOffset, 3);
  EXPECT_EQ(p.stablePrefixPreview, "");
  EXPECT_EQ(p.currentDivergentToken, "abc");
  EXPECT_EQ(p.previousDivergentToken, "");
  // One non-empty token beside the offset is enough: the before token is empty here because its
  // snippet is absent.
  EXPECT_TRUE(p.hasExactByteDivergence());
  EXPECT_EQ(statuses(p.segmentComparisons), (std::vector<std::string>{"diverged 0:system[0]", "added 1:messages[0]"}));
}

TEST(ByteDiffBuilderBuild, PreviousTraceWithoutPromptIsAPreviousTurnOnTheSnippetPath) {
  auto current =
      std::make_shared<const CanonicalPrompt>(prompt({segment(SegmentRole::message, "messages[0]", "m")}, "abc"));
  TraceRecord previous = trace(nullptr, RootCause::cacheHit);
  previous.model = "gpt-4o";
  TraceRecord t = trace(current, RootCause::midHistoryMutation);
  t.diff.firstDivergentByteOffset = 1;
  t.diff.previousBytesCount = 7;
  t.diff.beforeSnippet = "one";
  t.diff.afterSnippet = "two";

  const ByteDiffPresentation p = ByteDiffBuilder::build(&previous, t);
  // The trace alone makes a previous turn, so time and model are filled from it, while the missing
  // prompt still rules out the byte window.
  EXPECT_TRUE(p.hasPreviousTurn);
  EXPECT_EQ(p.previousTurnTimestamp, previous.timestamp);
  EXPECT_EQ(p.previousTurnModel, "gpt-4o");
  // The stored count is used because no previous buffer exists to measure. With a buffer present,
  // the byte path would replace it.
  EXPECT_EQ(p.previousBytesCount, 7);
  EXPECT_EQ(p.currentBytesCount, 3);
  EXPECT_EQ(p.previousDivergentToken, "one");
  EXPECT_EQ(p.currentDivergentToken, "two");
  // Segment comparison depends on the prompt, not on the trace, so the segment counts as added
  // even though there is a previous turn.
  EXPECT_EQ(statuses(p.segmentComparisons), (std::vector<std::string>{"added 0:messages[0]"}));
}

TEST(ByteDiffBuilderBuild, MissWithOffsetUsesTheByteWindowAndActualBufferLengths) {
  const std::string shared = repeat("S", 1000);
  auto prev = std::make_shared<const CanonicalPrompt>(prompt({}, shared + "old tail text here"));
  auto curr = std::make_shared<const CanonicalPrompt>(prompt({}, shared + "new tail text here"));
  TraceRecord previous = trace(prev, RootCause::cacheHit);
  TraceRecord t = trace(curr, RootCause::dynamicTimestampInSystem);
  t.diff.firstDivergentByteOffset = 1000;
  t.diff.sharedPrefixBytes = 1000;
  t.diff.previousBytesCount = 5; // stale counts are replaced on the byte path
  t.diff.currentBytesCount = 5;
  t.diff.beforeSnippet = "ignored";

  const ByteDiffPresentation p = ByteDiffBuilder::build(&previous, t);
  // 1000 shared bytes plus the 18 of "old tail text here", measured from the buffer in place of
  // the stored 5.
  EXPECT_EQ(p.previousBytesCount, 1018);
  EXPECT_EQ(p.currentBytesCount, 1018);
  EXPECT_EQ(p.contextBeforeDivergence, kEllipsis + repeat("S", 96));
  // The remainders share the run " tail te" from character 3 on, which separates "old" and "new"
  // from the common rest and shows that the stored snippet was not used.
  EXPECT_EQ(p.previousDivergentToken, "old");
  EXPECT_EQ(p.currentDivergentToken, "new");
  EXPECT_EQ(p.previousTrailingContext, " tail text here");
  EXPECT_EQ(p.stablePrefixPreview.substr(0, 320), repeat("S", 320));
  EXPECT_NE(p.stablePrefixPreview.find("[360 identical prefix bytes omitted]"), std::string::npos);
}

TEST(ByteDiffBuilderBuild, CacheHitWithAStoredOffsetStaysOnTheSnippetPath) {
  auto prev = std::make_shared<const CanonicalPrompt>(prompt({}, "abcdef"));
  auto curr = std::make_shared<const CanonicalPrompt>(prompt({}, "abcxyz"));
  TraceRecord previous = trace(prev, RootCause::cacheHit);
  TraceRecord t = trace(curr, RootCause::cacheHit);
  t.diff.firstDivergentByteOffset = 3;
  t.diff.previousBytesCount = 0; // falls back to the buffer lengths

  const ByteDiffPresentation p = ByteDiffBuilder::build(&previous, t);
  EXPECT_EQ(p.previousBytesCount, 6);
  EXPECT_EQ(p.currentBytesCount, 6);
  EXPECT_FALSE(p.hasExactByteDivergence());
  // The byte window would have put "abc" here and "def" and "xyz" in the tokens. The cacheHit
  // cause keeps it off despite the offset and both buffers being present.
  EXPECT_EQ(p.contextBeforeDivergence, "");
}

TEST(ByteDiffBuilderBuild, StablePrefixPreviewFallsBackToThePreviousPrompt) {
  auto prev = std::make_shared<const CanonicalPrompt>(prompt({}, "shared-old"));
  TraceRecord previous = trace(prev, RootCause::cacheHit);
  TraceRecord t = trace(nullptr, RootCause::modelOrSystemSwitch);
  t.diff.sharedPrefixBytes = 6;
  const ByteDiffPresentation p = ByteDiffBuilder::build(&previous, t);
  // The current prompt is null, so the first 6 bytes are read from the previous one; a shared
  // prefix is the same text on either side.
  EXPECT_EQ(p.stablePrefixPreview, "shared");
  EXPECT_TRUE(p.segmentComparisons.empty());
}

TEST(ByteDiffBuilderBuild, OffsetAtTheEndOfBothBuffersGivesNoExactDivergence) {
  auto prev = std::make_shared<const CanonicalPrompt>(prompt({}, "same"));
  auto curr = std::make_shared<const CanonicalPrompt>(prompt({}, "same"));
  TraceRecord previous = trace(prev, RootCause::cacheHit);
  TraceRecord t = trace(curr, RootCause::ttlExpired);
  t.diff.firstDivergentByteOffset = int64_t{1} << 40; // corrupt stored offset
  const ByteDiffPresentation p = ByteDiffBuilder::build(&previous, t);
  // The stored offset is reported unchanged, while the window works with it clamped to 4. The
  // context is thus the whole buffer and both tokens are empty, so the offset alone does not count
  // as an exact divergence.
  EXPECT_EQ(p.firstDivergentByteOffset, int64_t{1} << 40);
  EXPECT_EQ(p.contextBeforeDivergence, "same");
  EXPECT_FALSE(p.hasExactByteDivergence());
}

// The demo dataset's turns through the builder, each against the previous
// turn of its session as the application pairs them.
class ByteDiffBuilderDemo : public ::testing::Test {
protected:
  // Runs before each test with a fixed base time instead of the current one, so the turns do not
  // vary with the clock.
  void SetUp() override { traces = DemoGenerator::generate18TurnDemoTraces(Timestamp{} + std::chrono::hours(480000)); }

  // Returns the latest strictly earlier turn of the same provider and session, or null for the
  // first one. The model is left out of the match on purpose of the pairing: a model switch must
  // still find its predecessor.
  const TraceRecord* previousOf(const TraceRecord& t) const {
    const TraceRecord* best = nullptr;
    for (const TraceRecord& other : traces) {
      if (&other == &t || other.provider != t.provider || other.sessionKey != t.sessionKey)
        continue;
      // The strict test keeps out turns at the same instant as t, while <= between candidates lets
      // the later list entry win a tie. With times 10, 20, 20 and t at 30, the third entry is
      // returned.
      if (other.timestamp < t.timestamp && (!best || best->timestamp <= other.timestamp))
        best = &other;
    }
    return best;
  }

  // Skips turns without a predecessor, so a found turn can be paired and its previousOf result
  // dereferenced by the callers.
  const TraceRecord& firstWith(RootCause cause) const {
    for (const TraceRecord& t : traces)
      if (t.diff.rootCause == cause && previousOf(t))
        return t;
    // Marks the test as failed without leaving it; the first trace is returned merely because a
    // reference has to be.
    ADD_FAILURE() << "no demo turn with cause " << cause.rawValue();
    return traces.front();
  }

  // The helpers hand out pointers and references into this vector, so it must not be resized while
  // a test holds one.
  std::vector<TraceRecord> traces;
};

TEST_F(ByteDiffBuilderDemo, TimestampTurnPinsTheChangedSystemBytes) {
  const TraceRecord& t = firstWith(RootCause::dynamicTimestampInSystem);
  const TraceRecord* prev = previousOf(t);
  const ByteDiffPresentation p = ByteDiffBuilder::build(prev, t);
  EXPECT_TRUE(p.hasPreviousTurn);
  ASSERT_TRUE(p.firstDivergentByteOffset.has_value());
  EXPECT_TRUE(p.hasExactByteDivergence());
  EXPECT_NE(p.previousDivergentToken, p.currentDivergentToken);
  EXPECT_EQ(p.previousBytesCount, static_cast<int64_t>(prev->canonicalPrompt->canonicalBytes.size()));
  EXPECT_EQ(p.currentBytesCount, static_cast<int64_t>(t.canonicalPrompt->canonicalBytes.size()));
  // Both sides read back as their own prompt text around the offset.
  const std::string& curr = t.canonicalPrompt->canonicalBytes;
  // Token and trailing context are adjacent in the buffer, so joined they should be found in it.
  // Searching for at most the first 40 bytes keeps out an ellipsis at the end of a long window,
  // which is not part of the prompt.
  const std::string currentWindow = p.currentDivergentToken + p.currentTrailingContext;
  EXPECT_NE(curr.find(currentWindow.substr(0, std::min<size_t>(currentWindow.size(), 40))), std::string::npos);
  // Guards the front() calls below, which are undefined on an empty vector.
  ASSERT_FALSE(p.segmentComparisons.empty());
  EXPECT_EQ(p.segmentComparisons.front().role, SegmentRole::system);
  EXPECT_EQ(p.segmentComparisons.front().status, SegmentDiffStatus::diverged);
}

TEST_F(ByteDiffBuilderDemo, ModelSwitchTurnComparesAgainstTheEarlierModel) {
  const TraceRecord& t = firstWith(RootCause::modelOrSystemSwitch);
  const TraceRecord* prev = previousOf(t);
  const ByteDiffPresentation p = ByteDiffBuilder::build(prev, t);
  EXPECT_TRUE(p.hasPreviousTurn);
  // The session pairs turns whatever their model, so the earlier model shows.
  EXPECT_EQ(p.previousTurnModel, prev->model);
  EXPECT_NE(*p.previousTurnModel, t.model);
  EXPECT_EQ(p.sharedPrefixBytes, t.diff.sharedPrefixBytes);
  // A current segment yields one row and removed segments add more, so equal counts mean that
  // nothing was removed.
  EXPECT_EQ(p.segmentComparisons.size(), t.canonicalPrompt->segments.size());
}

// Expiry changes no content, so diverged and removed rows are both ruled out: the earlier segments
// match and anything new is an addition.
TEST_F(ByteDiffBuilderDemo, TtlTurnKeepsTheWholePrefixAndAppendsTheNewMessage) {
  const TraceRecord& t = firstWith(RootCause::ttlExpired);
  const ByteDiffPresentation p = ByteDiffBuilder::build(previousOf(t), t);
  EXPECT_TRUE(p.hasPreviousTurn);
  EXPECT_GT(p.sharedPrefixBytes, 0);
  EXPECT_FALSE(p.stablePrefixPreview.empty());
  for (const auto& row : p.segmentComparisons)
    EXPECT_TRUE(row.status == SegmentDiffStatus::matched || row.status == SegmentDiffStatus::added) << row.id;
}

TEST_F(ByteDiffBuilderDemo, EveryTurnBuildsWithBoundedWindows) {
  for (const TraceRecord& t : traces) {
    const ByteDiffPresentation p = ByteDiffBuilder::build(previousOf(t), t);
    // An invalid byte can grow to the three bytes of U+FFFD, hence 900 * 3; the extra 100 covers
    // the omission note.
    EXPECT_LE(p.stablePrefixPreview.size(), 900u * 3 + 100) << t.sessionKey;
    // Token and trailing context together come from one 360-byte tail, so they share a bound of
    // 360 * 3 = 1080 bytes, plus 8 that leave room for the three-byte ellipsis. First turns pass a
    // null predecessor and are held to the same bound.
    EXPECT_LE(p.previousDivergentToken.size() + p.previousTrailingContext.size(), 360u * 3 + 8) << t.sessionKey;
    EXPECT_LE(p.currentDivergentToken.size() + p.currentTrailingContext.size(), 360u * 3 + 8) << t.sessionKey;
  }
}

} // namespace
} // namespace quillbrook
