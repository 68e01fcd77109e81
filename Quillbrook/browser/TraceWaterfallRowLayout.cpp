/*
 * Places the pieces of a row on two text lines inside an inset box, by arithmetic on the cell and
 * the measured widths alone. The first line starts at the left and puts its chip at the right
 * edge, while the second is filled from the right edge inwards. In a narrow cell the model and
 * session shrink, down to zero width, and the other texts keep their full width.
 */
#include "browser/TraceWaterfallRowLayout.h"

#include <algorithm>

namespace quillbrook {

TraceWaterfallRowLayout TraceWaterfallRowLayout::compute(const QRectF& cell, const Widths& w, qreal firstLineHeight,
                                                         qreal secondLineHeight) {
  constexpr qreal kPadding = 8;
  constexpr qreal kGap = 6;
  constexpr qreal kChipPadding = 6;
  constexpr qreal kPillPadding = 4;

  TraceWaterfallRowLayout l;
  l.box = cell.adjusted(kInsetHorizontal, kInsetVertical, -kInsetHorizontal, -kInsetVertical);
  l.statusBar = QRectF(l.box.left() + kPadding, l.box.top() + 3, 4, std::max<qreal>(0, l.box.height() - 6));

  const qreal left = l.statusBar.right() + kPadding;
  const qreal right = l.box.right() - kPadding;
  const qreal linesHeight = firstLineHeight + 4 + secondLineHeight;
  // A cell of 52 leaves a box of 46; lines of 16 and 14 with the gap of 4 take 34, so the text
  // starts 6 below the box's top.
  const qreal top = l.box.top() + std::max<qreal>(0, (l.box.height() - linesHeight) / 2);
  const qreal line2 = top + firstLineHeight + 4;

  // First line: time, model, flexible space, chip at the right edge.
  l.time = QRectF(left, top, w.time, firstLineHeight);
  const qreal chipWidth = w.chip + 2 * kChipPadding;
  // The maximum keeps the chip from covering the time when the row is too narrow for both.
  l.chip = QRectF(std::max(l.time.right() + kGap, right - chipWidth), top, chipWidth, firstLineHeight);
  const qreal modelLeft = l.time.right() + kGap;
  l.model = QRectF(modelLeft, top, std::clamp(l.chip.left() - kGap - modelLeft, qreal(0), w.model), firstLineHeight);

  // Second line, from the right: cost, TTFT pill, percent, tokens, hit bar; the session takes what is left.
  qreal x = right;
  auto takeFromRight = [&](qreal width, qreal gapAfter) {
    const QRectF r(x - width, line2, width, secondLineHeight);
    x = r.left() - gapAfter;
    return r;
  };
  l.cost = takeFromRight(w.cost, kGap);
  if (w.ttft > 0)
    l.ttftPill = takeFromRight(w.ttft + 2 * kPillPadding, kGap);
  else
    l.ttftPill = QRectF(x, line2, 0, secondLineHeight);
  l.percent = takeFromRight(w.percent, 4);
  l.tokens = takeFromRight(w.tokens, 4);
  const QRectF barSlot = takeFromRight(kHitBarWidth, kGap);
  l.hitBar = QRectF(barSlot.left(), barSlot.center().y() - 2, kHitBarWidth, 4);
  l.session = QRectF(left, line2, std::clamp(x - left, qreal(0), w.session), secondLineHeight);
  return l;
}

} // namespace quillbrook
