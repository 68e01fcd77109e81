#pragma once

// Construction of parsed and decoded JSON values: the one place that applies
// the frozen number rule and the sort-and-last-key-wins rule for objects.
// Used by the body parser and by decoding; other code builds values through
// the public JSONValue factories.

#include "analysis/JSONValue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace quillbrook {

// The memory of one parsed tree: blocks that only grow while the tree is
// built and are freed together. Nodes in it are never destroyed one by one:
// they own no heap memory (a long key is a view of bytes in the arena).
// Counted by the values that hold it; freed when the last one goes.
class JSONArena {
public:
  explicit JSONArena(size_t firstBlockBytes) noexcept;
  ~JSONArena();
  JSONArena(const JSONArena&) = delete;
  JSONArena& operator=(const JSONArena&) = delete;

  void retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

  // `alignment` is a power of two.
  void* allocate(size_t bytes, size_t alignment) {
    const auto address = reinterpret_cast<uintptr_t>(cursor_);
    const size_t pad = (alignment - (address & (alignment - 1))) & (alignment - 1);
    if (cursor_ != nullptr && pad + bytes <= static_cast<size_t>(end_ - cursor_)) {
      std::byte* p = cursor_ + pad;
      cursor_ = p + bytes;
      return p;
    }
    return allocateInNewBlock(bytes, alignment);
  }
  template <class T, class... Args>
  T* make(Args&&... args) {
    return new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

private:
  void* allocateInNewBlock(size_t bytes, size_t alignment);

  struct Block {
    Block* next;
  };
  Block* blocks_ = nullptr;
  std::byte* cursor_ = nullptr;
  std::byte* end_ = nullptr;
  size_t nextBlockBytes_;
  std::atomic<size_t> references_{0};
};

class JSONValueBuilder {
public:
  // Pairs sorted by key (stable); the last pair of each key is kept.
  // `depth` is the container depth of the result (1 + deepest child).
  static JSONValue object(JSONValue::Object pairs, int depth);
  static JSONValue array(JSONValue::Array elements, int depth);
  // Pairs already in key order with one pair per key.
  static JSONValue sortedObject(JSONValue::Object pairs, int depth);
  // A JSON number token with a fraction or exponent (or too big for int64):
  // integer when whole and below 1e16 in magnitude, else number.
  static JSONValue number(double d);
  // Integer up to INT64_MAX, number beyond.
  static JSONValue unsignedInteger(uint64_t u);

  // What a container keeps of its children, counted while they are built.
  struct Totals {
    int depth = 0;
    int64_t summaryBytes = 0;
    size_t valueCount = 1;
  };

  // Values inside `arena`: they hold no count and live as long as it does.
  // Containers take the totals their builder counted.
  static JSONValue arenaString(JSONArena& arena, std::string_view text);
  static JSONValue arenaArray(JSONArena& arena, JSONValue::Array elements, const Totals& totals);
  static JSONValue arenaSortedObject(JSONArena& arena, JSONValue::Object pairs, const Totals& totals, bool asciiKeys);

  // simdjson DOM, with nlohmann as the fallback for bodies simdjson refuses
  // but the platform accepts (integers beyond 64 bits). Throws
  // Error(errors::jsonParse). With simdjson's padding readable beyond the
  // end, simdjson reads the bytes where they are instead of copying them.
  static JSONValue parse(std::string_view bytes, size_t readableBeyondEnd = 0);
};

} // namespace quillbrook
