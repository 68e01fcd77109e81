#pragma once

// Colours of the trace browser by meaning. The views turn them into palette
// colours (light and dark); the view models only name them, so their choices
// are tested without a window.

#include "state/UIModelTypes.h"

namespace quillbrook {

enum class Ink {
  primary,
  secondary,
  tertiary,
  accent,
  green,
  red,
  orange,
  blue,
  purple,
  controlBackground,
  textBackground
};

inline Ink inkFor(NamedColor color) {
  switch (color) {
  case NamedColor::green:
    return Ink::green;
  case NamedColor::red:
    return Ink::red;
  case NamedColor::orange:
    return Ink::orange;
  case NamedColor::secondary:
    return Ink::secondary;
  case NamedColor::accent:
    return Ink::accent;
  case NamedColor::blue:
    return Ink::blue;
  case NamedColor::purple:
    return Ink::purple;
  }
  return Ink::secondary;
}

// A colour at an opacity, as fills and borders use them.
struct Tint {
  Ink ink = Ink::primary;
  double opacity = 1.0;
  friend bool operator==(const Tint&, const Tint&) = default;
};

// Green from 0.8 up, orange from 0.5 up, red below; judged on the unrounded rate.
inline Ink hitRateInk(double rate) {
  if (rate >= 0.8)
    return Ink::green;
  if (rate >= 0.5)
    return Ink::orange;
  return Ink::red;
}

// A wasted or saved amount counts only above this many dollars.
inline constexpr double kMoneyThresholdUSD = 0.00001;

} // namespace quillbrook
