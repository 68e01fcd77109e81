#pragma once

// An object key in 16 bytes. A key of up to kInlineBytes bytes is held in
// place (nearly every key); a longer one is owned on the heap or, in a parsed
// tree, a view of its bytes in the tree's arena, so the arena frees nothing
// per key. A copy of a view owns its bytes: a key copied out of a tree never
// points into freed memory.

#include "support/ShortCopy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillbrook {

class JSONKey {
public:
  static constexpr size_t kInlineBytes = 15;

  JSONKey() noexcept { bytes_[kModeByte] = 0; }
  JSONKey(std::string_view text) { assign(text); }
  JSONKey(const char* text) : JSONKey(std::string_view(text)) {}
  JSONKey(const std::string& text) : JSONKey(std::string_view(text)) {}
  JSONKey(const JSONKey& other) : JSONKey(other.view()) {}
  // A move keeps a view as it is: a tree's keys are moved only while it is
  // built, and what leaves a tree is a copy, as its pairs are const.
  JSONKey(JSONKey&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    if (other.mode() == kOwned)
      other.bytes_[kModeByte] = 0;
  }
  JSONKey& operator=(const JSONKey& other) {
    if (this != &other) {
      JSONKey copy(other);
      swap(copy);
    }
    return *this;
  }
  JSONKey& operator=(JSONKey&& other) noexcept {
    if (this != &other) {
      JSONKey moved(std::move(other));
      swap(moved);
    }
    return *this;
  }
  ~JSONKey() {
    if (mode() == kOwned)
      delete[] pointer();
  }

  // A key whose bytes outlive it (a parsed tree's arena): a long one is not
  // copied and frees nothing; a short one is held in place all the same.
  static JSONKey viewOf(std::string_view stored) noexcept { return JSONKey(stored, ViewTag{}); }

  // A short key (at most kInlineBytes) from a buffer that may be read 16
  // bytes from `bytes` (a parser's padded buffer): one move. Only the key's
  // own bytes are ever read back.
  static JSONKey inPlaceFromPadded(const char* bytes, size_t size) noexcept {
    JSONKey key;
    std::memcpy(key.bytes_, bytes, sizeof key.bytes_);
    key.bytes_[kModeByte] = static_cast<char>(size);
    return key;
  }

  std::string_view view() const noexcept {
    const uint8_t m = mode();
    if (m <= kInlineBytes)
      return std::string_view(bytes_, m);
    uint32_t size;
    std::memcpy(&size, bytes_ + sizeof(const char*), sizeof size);
    return std::string_view(pointer(), size);
  }
  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }

  const char* data() const noexcept { return view().data(); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  char operator[](size_t i) const noexcept { return view()[i]; }
  std::string_view substr(size_t from, size_t count = std::string_view::npos) const {
    return view().substr(from, count);
  }
  int compare(std::string_view other) const noexcept { return view().compare(other); }

  friend bool operator==(const JSONKey& a, const JSONKey& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const JSONKey& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const JSONKey& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const JSONKey& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
  friend auto operator<=>(const JSONKey& a, const JSONKey& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const JSONKey& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::string operator+(const JSONKey& a, std::string_view b) {
    std::string out(a.view());
    out += b;
    return out;
  }
  friend std::ostream& operator<<(std::ostream& os, const JSONKey& key) { return os << key.view(); }

private:
  struct ViewTag {};
  // Returned as a temporary, so no move turns the view into a copy.
  JSONKey(std::string_view stored, ViewTag) noexcept {
    if (stored.size() <= kInlineBytes)
      assignInPlace(stored);
    else
      setPointer(stored.data(), stored.size(), kView);
  }

  static constexpr size_t kModeByte = 15;
  static constexpr uint8_t kView = 0xFE;
  static constexpr uint8_t kOwned = 0xFF;

  uint8_t mode() const noexcept { return static_cast<uint8_t>(bytes_[kModeByte]); }
  const char* pointer() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  void setPointer(const char* p, size_t size, uint8_t mode) noexcept {
    const auto size32 = static_cast<uint32_t>(size);
    std::memcpy(bytes_, &p, sizeof p);
    std::memcpy(bytes_ + sizeof p, &size32, sizeof size32);
    bytes_[kModeByte] = static_cast<char>(mode);
  }
  // Every parsed key passes here: a few moves, not a call to memcpy.
  void assignInPlace(std::string_view text) noexcept {
    copyShort(bytes_, text.data(), text.size());
    bytes_[kModeByte] = static_cast<char>(text.size());
  }
  void assign(std::string_view text) {
    if (text.size() <= kInlineBytes) {
      assignInPlace(text);
      return;
    }
    // Only the size is narrowed: no JSON text the parser takes holds a 4 GiB key.
    if (text.size() > UINT32_MAX)
      throw std::length_error("object key longer than 4 GiB");
    char* owned = new char[text.size()];
    std::memcpy(owned, text.data(), text.size());
    setPointer(owned, text.size(), kOwned);
  }
  void swap(JSONKey& other) noexcept {
    char held[sizeof bytes_];
    std::memcpy(held, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, held, sizeof bytes_);
  }

  alignas(8) char bytes_[16];
};

} // namespace quillbrook
