#pragma once

// A scratch array that lives on the stack up to N elements and spills to the
// heap beyond: per-object sort buffers on the hot parse and write paths
// would otherwise allocate once per JSON object.

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace quillbrook {

template <class T, size_t N>
class SmallBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
  explicit SmallBuffer(size_t capacity) {
    if (capacity > N) {
      heap_.reserve(capacity);
      data_ = nullptr;
    }
  }
  SmallBuffer(const SmallBuffer&) = delete;
  SmallBuffer& operator=(const SmallBuffer&) = delete;

  void push_back(const T& v) {
    if (data_ != nullptr && size_ < N) {
      ::new (static_cast<void*>(data_ + size_)) T(v);
      ++size_;
      return;
    }
    if (data_ != nullptr) { // spill
      heap_.assign(data_, data_ + size_);
      data_ = nullptr;
    }
    heap_.push_back(v);
    ++size_;
  }

  T* begin() { return data_ != nullptr ? data_ : heap_.data(); }
  T* end() { return begin() + size_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return begin()[i]; }

private:
  // Raw storage: only the first size_ elements are ever built or read, and
  // constructing all N on every JSON object costs more than the object's own
  // work (a default member initializer would run N times).
  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = reinterpret_cast<T*>(inline_);
  std::vector<T> heap_;
  size_t size_ = 0;
};

// Stable sort that does not allocate for short ranges.
template <class T, class Less>
void stableSortSmall(T* first, T* last, Less less) {
  if (last - first > 32) {
    std::stable_sort(first, last, less);
    return;
  }
  for (T* i = first + (first != last ? 1 : 0); i < last; ++i) {
    T value = *i;
    T* j = i;
    while (j > first && less(value, *(j - 1))) {
      *j = *(j - 1);
      --j;
    }
    *j = value;
  }
}

} // namespace quillbrook
