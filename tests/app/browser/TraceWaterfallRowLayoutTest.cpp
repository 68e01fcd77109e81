#include "browser/TraceWaterfallRowLayout.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(TraceWaterfallRowLayoutTest, PlacesPiecesInsideTheBoxWithoutOverlap) {
  TraceWaterfallRowLayout::Widths w;
  w.time = 40;
  w.model = 500; // wider than the room: gets what is left before the chip
  w.chip = 60;
  w.session = 500;
  w.tokens = 50;
  w.percent = 30;
  w.ttft = 30;
  w.cost = 40;
  const QRectF cell(0, 0, 400, TraceWaterfallRowLayout::kRowHeight);
  const auto l = TraceWaterfallRowLayout::compute(cell, w, 16, 13);
  EXPECT_EQ(l.box, QRectF(8, 3, 384, 46));
  EXPECT_DOUBLE_EQ(l.statusBar.width(), 4);
  EXPECT_DOUBLE_EQ(l.statusBar.height(), 40);
  EXPECT_LE(l.chip.right(), l.box.right());
  EXPECT_LE(l.model.right(), l.chip.left());
  EXPECT_LE(l.time.right(), l.model.left());
  EXPECT_LE(l.cost.right(), l.box.right());
  EXPECT_LE(l.ttftPill.right(), l.cost.left());
  EXPECT_LE(l.percent.right(), l.ttftPill.left());
  EXPECT_LE(l.tokens.right(), l.percent.left());
  EXPECT_LE(l.hitBar.right(), l.tokens.left());
  EXPECT_DOUBLE_EQ(l.hitBar.width(), TraceWaterfallRowLayout::kHitBarWidth);
  EXPECT_LE(l.session.right(), l.hitBar.left());
  EXPECT_GE(l.session.width(), 0);

  // Without a TTFT the pill takes no room; a narrow row never gives negative widths.
  w.ttft = 0;
  const auto narrow = TraceWaterfallRowLayout::compute(QRectF(0, 0, 120, 52), w, 16, 13);
  EXPECT_DOUBLE_EQ(narrow.ttftPill.width(), 0);
  EXPECT_GE(narrow.model.width(), 0);
  EXPECT_GE(narrow.session.width(), 0);
}

} // namespace
} // namespace quillbrook
