#pragma once

#include <QRectF>

namespace quillbrook {

// Where each piece of a waterfall row goes, from the cell and the measured
// text widths. Computed before painting; the delegate only draws into it.
struct TraceWaterfallRowLayout {
  struct Widths {
    qreal time = 0;
    qreal model = 0; // natural width; the layout may give less (elided in the middle)
    qreal chip = 0;
    qreal session = 0; // natural width, likewise
    qreal tokens = 0;
    qreal percent = 0;
    qreal ttft = 0; // 0: no pill
    qreal cost = 0;
  };

  static constexpr qreal kRowHeight = 52; // cell height, insets included
  static constexpr qreal kInsetVertical = 3;
  static constexpr qreal kInsetHorizontal = 8;
  static constexpr qreal kHitBarWidth = 44;

  QRectF box;
  QRectF statusBar;
  QRectF time, model, chip;
  QRectF session, hitBar, tokens, percent, ttftPill, cost;

  static TraceWaterfallRowLayout compute(const QRectF& cell, const Widths& widths, qreal firstLineHeight,
                                         qreal secondLineHeight);
};

} // namespace quillbrook
