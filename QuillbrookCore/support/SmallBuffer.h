#pragma once

// A scratch array that lives on the stack up to N elements and spills to the
// heap beyond: per-object sort buffers on the hot parse and write paths
// would otherwise allocate once per JSON object.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace quillbrook {

template <class T, size_t N>
class SmallBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> && N > 0);

public:
  // Holds `capacity` elements without growing: the callers know their count.
  explicit SmallBuffer(size_t capacity) {
    if (capacity > N)
      grow(capacity);
  }
  SmallBuffer(const SmallBuffer&) = delete;
  SmallBuffer& operator=(const SmallBuffer&) = delete;
  ~SmallBuffer() {
    if (data_ != inlineData())
      std::allocator<T>().deallocate(data_, capacity_);
  }

  void push_back(const T& v) {
    if (size_ == capacity_)
      grow(2 * capacity_);
    ::new (static_cast<void*>(data_ + size_)) T(v);
    ++size_;
  }

  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }

private:
  T* inlineData() { return reinterpret_cast<T*>(inline_); }
  void grow(size_t capacity) {
    T* bigger = std::allocator<T>().allocate(capacity);
    if (size_ > 0)
      std::memcpy(static_cast<void*>(bigger), static_cast<const void*>(data_), size_ * sizeof(T));
    if (data_ != inlineData())
      std::allocator<T>().deallocate(data_, capacity_);
    data_ = bigger;
    capacity_ = capacity;
  }

  // Raw storage: only the first size_ elements are ever built or read, and
  // constructing all N on every JSON object costs more than the object's own
  // work (a default member initializer would run N times).
  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = reinterpret_cast<T*>(inline_);
  size_t capacity_ = N;
  size_t size_ = 0;
};

// Ranges up to this length are insertion sorted: every element is compared
// with an equal one before it, if there is one.
inline constexpr size_t kInsertionSortLimit = 32;

// Stable sort that does not allocate for short ranges.
template <class T, class Less>
void stableSortSmall(T* first, T* last, Less less) {
  if (static_cast<size_t>(last - first) > kInsertionSortLimit) {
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
