#pragma once

#include <span>
#include <vector>

namespace quillbrook::BarGeometry {

// Width of a hit-rate fill: pct/100 clamped to 0...1 (NaN counts as 0) times
// the track width, but never below `minimum`.
double fillWidth(double pct, double trackWidth, double minimum = 4);

struct Segment {
  int index = 0; // position in the input fractions
  double x = 0;
  double width = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// Segments of a stacked bar: only fractions above 0, each at least `minimum`
// wide, laid left to right with `gap` between them (the caller clips to the track).
std::vector<Segment> stackedSegments(std::span<const double> fractions, double trackWidth, double gap = 1,
                                     double minimum = 2);

} // namespace quillbrook::BarGeometry
