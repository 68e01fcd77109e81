#pragma once

// Microsecond timestamps: the nanosecond system clock overflows outside
// 1677-2262, which dates in loaded files can reach.

#include <chrono>
#include <optional>

namespace quillbrook {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

namespace timestamp {

Timestamp now();

// (later - earlier) in seconds as a double; never overflows.
double secondsBetween(Timestamp earlier, Timestamp later) noexcept;

// Seconds since 1970-01-01T00:00:00Z as a double (the store's REAL column).
double toUnixSeconds(Timestamp t) noexcept;

// Rounds to the nearest microsecond; absent for NaN, infinities and values
// outside the representable range.
std::optional<Timestamp> fromUnixSeconds(double seconds) noexcept;

} // namespace timestamp
} // namespace quillbrook
