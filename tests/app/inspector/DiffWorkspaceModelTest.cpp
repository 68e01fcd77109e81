/*
 * Checks the model behind the diff workspace, which turns a trace record and an optional byte diff
 * into ready-made texts, tints and flags. DiffWorkspaceModel::make first picks a body: computing,
 * exact divergence, healthy banner or metadata fallback. DiffText builds the styled runs for the
 * split and inline comparisons, and SegmentRowModel builds one row per compared segment. The tests
 * start from a small diff or record, change one field at a time and compare the resulting strings,
 * so a wording change has to be made here too.
 */
#include "inspector/DiffWorkspaceModel.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeRecord;
using Body = DiffWorkspaceModel::Body;

// Gives every part a distinct text, so a run that lands in the wrong place or on the wrong side
// shows up in a comparison.
ByteDiffPresentation exactDiff() {
  ByteDiffPresentation d;
  d.contextBeforeDivergence = "ctx ";
  d.previousDivergentToken = "old";
  d.previousTrailingContext = " prev-tail";
  d.currentDivergentToken = "new";
  d.currentTrailingContext = " curr-tail";
  d.firstDivergentByteOffset = 42;
  d.divergentJsonPath = "system[0].text";
  return d;
}

TEST(DiffWorkspaceModelTest, ChoosesTheBodyFromDivergenceThenRootCause) {
  testing::ensureApplication();
  struct Case {
    const char* name;
    bool hasDiff;
    bool exact;
    RootCause cause;
    int64_t cacheRead;
    Body body;
  };
  // The first two rows keep a cache-hit cause although the body is not the banner: a missing diff
  // and an exact divergence are both decided before the root cause is looked at. The last two have
  // a diff without divergence, so there the trace decides.
  const std::vector<Case> cases = {
      {"no diff yet", false, false, RootCause::cacheHit, 10, Body::computing},
      {"exact divergence wins", true, true, RootCause::cacheHit, 10, Body::exactDivergence},
      {"hit without divergence", true, false, RootCause::cacheHit, 10, Body::healthyBanner},
      {"miss without divergence", true, false, RootCause::ttlExpired, 0, Body::metadataFallback},
  };
  for (const auto& c : cases) {
    const TraceRecord trace = makeRecord({.cause = c.cause, .cacheRead = c.cacheRead});
    ByteDiffPresentation diff = c.exact ? exactDiff() : ByteDiffPresentation{};
    // A null diff means the comparison is not ready, which differs from an empty diff that found
    // no divergence.
    const auto m = DiffWorkspaceModel::make(trace, c.hasDiff ? &diff : nullptr, DiffDisplayMode::split, false);
    EXPECT_EQ(m.body, c.body) << c.name;
  }
}

TEST(DiffWorkspaceModelTest, SplitAndInlineRunsFollowTheirTables) {
  const ByteDiffPresentation d = exactDiff();
  // The matching context has the same faint green on both sides. Divergent tokens carry true and a
  // stronger tint, and trailing context has no tint. The split and inline views use separate
  // values: the old token's red is 0.26 in split and 0.24 inline.
  const Tint shared{Ink::green, 0.09};
  EXPECT_EQ(DiffText::splitPrevious(d), (StyledText{{QStringLiteral("ctx "), false, shared, {}},
                                                    {QStringLiteral("old"), true, Tint{Ink::red, 0.26}, {}},
                                                    {QStringLiteral(" prev-tail"), false, {}, {}}}));
  EXPECT_EQ(DiffText::splitCurrent(d), (StyledText{{QStringLiteral("ctx "), false, shared, {}},
                                                   {QStringLiteral("new"), true, Tint{Ink::green, 0.24}, {}},
                                                   {QStringLiteral(" curr-tail"), false, {}, {}}}));
  // The inline line never carries the previous trailing context.
  EXPECT_EQ(DiffText::buildInlineUnifiedDiff(d),
            (StyledText{{QStringLiteral("ctx "), false, shared, {}},
                        {QStringLiteral("[- old -]"), true, Tint{Ink::red, 0.24}, Tint{Ink::red, 1.0}},
                        {QStringLiteral("[+ new +]"), true, Tint{Ink::green, 0.24}, Tint{Ink::green, 1.0}},
                        {QStringLiteral(" curr-tail"), false, {}, {}}}));

  // An empty previous token: "∅" on the split side, nothing inline.
  ByteDiffPresentation appended;
  appended.currentDivergentToken = "+more";
  // Empty contexts produce no runs of their own, so the placeholder is the single run left.
  EXPECT_EQ(DiffText::splitPrevious(appended),
            (StyledText{{QStringLiteral("\u2205"), true, Tint{Ink::red, 0.26}, {}}}));
  // The markers wrap the token unchanged, so its own plus sign stays beside the opening marker.
  EXPECT_EQ(DiffText::plainText(DiffText::buildInlineUnifiedDiff(appended)), QStringLiteral("[+ +more +]"));
}

TEST(DiffWorkspaceModelTest, HeaderTextsStablePrefixAndFallbacks) {
  testing::ensureApplication();
  const TraceRecord miss = makeRecord({.cause = RootCause::dynamicTimestampInSystem});
  ByteDiffPresentation d = exactDiff();
  // The preview text decides whether the shared prefix section is shown, and the byte count just
  // fills its title. Further down the preview is cleared while the count stays at 900, and the
  // section disappears.
  d.stablePrefixPreview = "shared";
  d.sharedPrefixBytes = 900;

  auto m = DiffWorkspaceModel::make(miss, &d, DiffDisplayMode::inlined, false);
  EXPECT_EQ(m.comparisonHeader, QStringLiteral("First Mutation Pin @ Byte #42"));
  EXPECT_EQ(m.comparisonPath, QStringLiteral("in system[0].text"));
  EXPECT_TRUE(m.showsInline);
  EXPECT_TRUE(m.showsStablePrefix);
  EXPECT_EQ(m.stablePrefixChevron, QStringLiteral("chevron.right"));
  EXPECT_EQ(m.stablePrefixHint, QStringLiteral("Inspect"));
  EXPECT_EQ(m.stablePrefixTitle, QStringLiteral("Identical Shared Prefix \u00B7 900 bytes byte-for-byte matched"));
  // The last argument is the expanded state of the prefix section: true turns the chevron down and
  // changes the hint from "Inspect" to "Hide".
  m = DiffWorkspaceModel::make(miss, &d, DiffDisplayMode::split, true);
  EXPECT_EQ(m.stablePrefixChevron, QStringLiteral("chevron.down"));
  EXPECT_EQ(m.stablePrefixHint, QStringLiteral("Hide"));
  EXPECT_FALSE(m.showsInline);

  // The divergent tokens remain, but without an offset the header cannot name a byte and falls
  // back to a general title. Without a path, the path line is absent rather than empty.
  d.firstDivergentByteOffset.reset();
  d.divergentJsonPath.reset();
  d.stablePrefixPreview.clear();
  m = DiffWorkspaceModel::make(miss, &d, DiffDisplayMode::split, false);
  EXPECT_EQ(m.comparisonHeader, QStringLiteral("Prefix Divergence Window"));
  EXPECT_EQ(m.comparisonPath, std::nullopt);
  EXPECT_FALSE(m.showsStablePrefix);

  // Healthy banner titles, cold and warm.
  ByteDiffPresentation none;
  none.currentBytesCount = 512;
  // Three default segments are enough, because the banner uses their number and not their content.
  none.segmentComparisons.resize(3);
  // The cause is a cache hit both here and in the warm case, so the tokens read from the cache
  // pick the title: the record's default here, 40 below.
  const auto cold =
      DiffWorkspaceModel::make(makeRecord({.cause = RootCause::cacheHit}), &none, DiffDisplayMode::split, false);
  EXPECT_EQ(cold.healthyTitle, QStringLiteral("Cold Cache Priming Turn (No Prior Divergence)"));
  EXPECT_EQ(cold.healthyDetail,
            QStringLiteral("Evaluated 512 canonical bytes across 3 segments with zero prefix invalidations."));
  const auto warm = DiffWorkspaceModel::make(makeRecord({.cause = RootCause::cacheHit, .cacheRead = 40}), &none,
                                             DiffDisplayMode::split, false);
  EXPECT_EQ(warm.healthyTitle, QStringLiteral("100% Byte-Identical Prefix \u2014 Full Cache Hit"));

  // The fallback needs both snippets.
  TraceRecord ttl = makeRecord({.cause = RootCause::ttlExpired});
  ttl.diff.beforeSnippet = "before";
  // A lone snippet is dropped: beforeSnippet comes back empty although the record holds "before",
  // and the message takes its place.
  const auto one = DiffWorkspaceModel::make(ttl, &none, DiffDisplayMode::split, false);
  EXPECT_EQ(one.beforeSnippet, std::nullopt);
  EXPECT_EQ(
      one.fallbackMessage,
      QStringLiteral("No byte-level snippet divergence recorded; check cache_control breakpoint or TTL timing above."));
  ttl.diff.afterSnippet = "after";
  const auto both = DiffWorkspaceModel::make(ttl, &none, DiffDisplayMode::split, false);
  EXPECT_EQ(both.beforeSnippet, QStringLiteral("before"));
  EXPECT_EQ(both.afterSnippet, QStringLiteral("after"));
}

TEST(DiffWorkspaceModelTest, SegmentCardCountsRowsAndShowsChips) {
  testing::ensureApplication();
  const TraceRecord trace = makeRecord({});
  const auto absent = DiffWorkspaceModel::make(trace, nullptr, DiffDisplayMode::split, false);
  EXPECT_EQ(absent.segmentCountText, QStringLiteral("0 segments"));
  EXPECT_TRUE(absent.segments.empty());
  EXPECT_EQ(absent.segmentsEmptyText, QStringLiteral("Canonical segment tree unavailable for this trace."));

  ByteDiffPresentation d;
  // The cache lifetime and the sub-role are both left empty here, to test what each falls back to.
  SegmentComparisonItem marked{"0:system[0]", "system[0]",  SegmentRole::system,        std::nullopt, 1500,
                               true,          std::nullopt, SegmentDiffStatus::removed, "You are"};
  d.segmentComparisons = {marked};
  const auto one = DiffWorkspaceModel::make(trace, &d, DiffDisplayMode::split, false);
  EXPECT_EQ(one.segmentCountText, QStringLiteral("1 segments"));
  ASSERT_EQ(one.segments.size(), 1u);
  // With no lifetime given, a marked segment shows "5m"; the loop below sets "1h" and expects that
  // instead. A missing sub-role gives no chip.
  EXPECT_EQ(one.segments[0].cacheControlChip, QStringLiteral("cache_control: 5m"));
  EXPECT_EQ(one.segments[0].subRoleChip, std::nullopt);
  // The expected text goes through the same formatter as the rest of the app, so this checks the
  // "~" and " tok" around the number, not the number format.
  EXPECT_EQ(one.segments[0].tokensText, QStringLiteral("~") + AppState::formatTokens(1500) + QStringLiteral(" tok"));

  struct Case {
    SegmentDiffStatus status;
    const char* label;
    Ink ink;
  };
  for (const Case& c : {Case{SegmentDiffStatus::matched, "Matched", Ink::green},
                        Case{SegmentDiffStatus::diverged, "Diverged", Ink::red},
                        Case{SegmentDiffStatus::added, "Appended", Ink::accent},
                        Case{SegmentDiffStatus::removed, "Removed", Ink::orange}}) {
    // Each case starts from a fresh copy, so nothing carries over between statuses.
    SegmentComparisonItem item = marked;
    item.status = c.status;
    item.cacheTTL = "1h";
    item.subRole = "user";
    const SegmentRowModel row = SegmentRowModel::make(item);
    // The label need not match the enum name: added is shown as "Appended".
    EXPECT_EQ(row.statusLabel, QString::fromLatin1(c.label));
    EXPECT_EQ(row.statusColor, c.ink);
    EXPECT_EQ(row.cacheControlChip, QStringLiteral("cache_control: 1h"));
    EXPECT_EQ(row.subRoleChip, QStringLiteral("user"));
  }
}

} // namespace
} // namespace quillbrook
