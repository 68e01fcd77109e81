#include "support/Timestamp.h"

#include <cmath>

namespace quillbrook::timestamp {

Timestamp now() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

double secondsBetween(Timestamp earlier, Timestamp later) noexcept {
  // In doubles: the difference of two extreme timestamps does not fit int64.
  return (static_cast<double>(later.time_since_epoch().count()) -
          static_cast<double>(earlier.time_since_epoch().count())) /
         1e6;
}

double toUnixSeconds(Timestamp t) noexcept {
  const int64_t us = t.time_since_epoch().count();
  // Split so whole seconds stay exact for every realistic date.
  const int64_t whole = us / 1000000;
  const int64_t frac = us % 1000000;
  return static_cast<double>(whole) + static_cast<double>(frac) / 1e6;
}

std::optional<Timestamp> fromUnixSeconds(double seconds) noexcept {
  if (!std::isfinite(seconds))
    return std::nullopt;
  const double whole = std::floor(seconds);
  const double frac = seconds - whole;
  // int64 microseconds reach about +-292,000 years.
  if (whole > 9.2e12 || whole < -9.2e12)
    return std::nullopt;
  int64_t us = static_cast<int64_t>(whole) * 1000000 + static_cast<int64_t>(std::llround(frac * 1e6));
  return Timestamp(std::chrono::microseconds(us));
}

} // namespace quillbrook::timestamp
