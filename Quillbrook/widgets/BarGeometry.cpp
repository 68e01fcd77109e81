/*
 * Computes bar widths and positions as plain numbers, with no painting.
 */
#include "BarGeometry.h"

#include <algorithm>
#include <cmath>

namespace quillbrook::BarGeometry {

double fillWidth(double pct, double trackWidth, double minimum) {
  double f = pct / 100.0;
  // NaN needs its own test, since it compares false with everything.
  if (std::isnan(f) || f < 0)
    f = 0;
  if (f > 1)
    f = 1;
  return std::max(minimum, trackWidth * f);
}

std::vector<Segment> stackedSegments(std::span<const double> fractions, double trackWidth, double gap, double minimum) {
  std::vector<Segment> out;
  double x = 0;
  for (size_t i = 0; i < fractions.size(); ++i) {
    const double f = fractions[i];
    // Written as a negation so that NaN is skipped too.
    if (!(f > 0))
      continue;
    if (!out.empty())
      x += gap;
    // Gaps and minimum widths come on top of the fractions: 0.5, 0, 0.5 on a track of 100 with gap
    // 1 gives segments at 0 and 51, ending at 101.
    const double width = std::max(minimum, f * trackWidth);
    out.push_back({static_cast<int>(i), x, width});
    x += width;
  }
  return out;
}

} // namespace quillbrook::BarGeometry
