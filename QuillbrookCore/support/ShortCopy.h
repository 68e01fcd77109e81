#pragma once

// Copies of a few bytes as overlapping loads and stores: keys, separators and
// path steps are a handful of bytes, where a call to memcpy costs more than
// the copy. Reads and writes stay within the n bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillbrook {

inline void copyShort(char* to, const char* from, size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n > 0) { // one to three bytes
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

} // namespace quillbrook
