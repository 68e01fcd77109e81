#pragma once

#include "analysis/SegmentRole.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace quillbrook {

// The JSON path of a span. A prompt records one per value, and nearly all are
// short (messages[12].content[0].text): those are held inline, so recording a
// span allocates nothing; longer ones go to the heap.
class PathText {
public:
  static constexpr size_t kInlineCapacity = 46;

  PathText() noexcept = default;
  PathText(std::string_view text) { assign(text); } // NOLINT(google-explicit-constructor)
  PathText(const char* text) : PathText(std::string_view(text)) {}
  PathText(const std::string& text) : PathText(std::string_view(text)) {}
  PathText(const PathText& other) { assign(other.view()); }
  PathText(PathText&& other) noexcept { take(other); }
  PathText& operator=(const PathText& other) {
    if (this != &other) {
      PathText copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  PathText& operator=(PathText&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~PathText() { release(); }

  std::string_view view() const noexcept {
    if (size_ != kHeapMark)
      return {bytes_, size_};
    const Heap heap = heapForm();
    return {heap.text, heap.size};
  }
  operator std::string_view() const noexcept { return view(); } // NOLINT(google-explicit-constructor)
  operator std::string() const { return std::string(view()); }  // NOLINT(google-explicit-constructor)
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  size_t find(std::string_view part, size_t from = 0) const noexcept { return view().find(part, from); }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }

  // The path in `text`, from a buffer with `readable` bytes from its start:
  // with room for a whole inline path it is copied in one fixed-size move.
  void assign(std::string_view text, size_t readable) {
    release();
    if (text.size() <= kInlineCapacity && readable >= kInlineCapacity) {
      std::memcpy(bytes_, text.data(), kInlineCapacity);
      size_ = static_cast<unsigned char>(text.size());
      return;
    }
    assign(text);
  }

  // Byte equality; BytePathSpan compares paths as the system's text.
  friend bool operator==(const PathText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const PathText& path);

private:
  // `size_` is the inline length, or kHeapMark when `bytes_` holds a Heap.
  static constexpr unsigned char kHeapMark = 0xFF;
  struct Heap {
    char* text;
    size_t size;
  };
  static_assert(sizeof(Heap) <= kInlineCapacity && kInlineCapacity < kHeapMark);

  Heap heapForm() const noexcept {
    Heap heap{};
    std::memcpy(&heap, bytes_, sizeof heap);
    return heap;
  }
  void assign(std::string_view text) {
    if (text.size() <= kInlineCapacity) {
      std::memcpy(bytes_, text.data(), text.size());
      size_ = static_cast<unsigned char>(text.size());
      return;
    }
    const Heap heap{new char[text.size()], text.size()};
    std::memcpy(heap.text, text.data(), text.size());
    std::memcpy(bytes_, &heap, sizeof heap);
    size_ = kHeapMark;
  }
  void take(PathText& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  void release() noexcept {
    if (size_ == kHeapMark)
      delete[] heapForm().text;
    size_ = 0;
  }

  // Unaligned, so that a span with its offsets and role fills one cache line.
  char bytes_[kInlineCapacity];
  unsigned char size_ = 0;
};

// The stretch [startOffset, endOffset) of a prompt's canonical bytes and the
// JSON path of the value written there. Offsets read back from stored JSON
// are not trusted: clamp before slicing bytes with them.
struct BytePathSpan {
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  PathText jsonPath;
  SegmentRole role = SegmentRole::system;

  friend bool operator==(const BytePathSpan& a, const BytePathSpan& b);
};
static_assert(sizeof(BytePathSpan) == 64, "a prompt records one span per value: keep it to a cache line");

nlohmann::json toJSON(const BytePathSpan& span);
BytePathSpan bytePathSpanFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::BytePathSpan> {
  size_t operator()(const quillbrook::BytePathSpan& s) const;
};
