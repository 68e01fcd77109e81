#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quillbrook::hashing {

constexpr size_t combine(size_t seed, size_t value) noexcept {
  seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
  return seed * 0xFF51AFD7ED558CCDull;
}

// Bit pattern of a double with -0.0 taken as 0.0, so equal doubles hash alike.
inline size_t doubleBits(double d) noexcept {
  if (d == 0)
    d = 0.0;
  return static_cast<size_t>(std::bit_cast<uint64_t>(d));
}

} // namespace quillbrook::hashing
