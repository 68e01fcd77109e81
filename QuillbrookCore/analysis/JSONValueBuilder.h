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

  // `alignment` is a power of two. Sizes are rounded up to kGrain bytes, so
  // the cursor stays aligned for every node and the parser's walk needs no padding.
  void* allocate(size_t bytes, size_t alignment) {
    if (alignment <= kGrain)
      return allocateGrains(bytes);
    const auto address = reinterpret_cast<uintptr_t>(cursor_);
    const size_t pad = (alignment - (address & (alignment - 1))) & (alignment - 1);
    const size_t size = roundUp(bytes);
    if (cursor_ != nullptr && pad + size <= static_cast<size_t>(end_ - cursor_)) {
      std::byte* p = cursor_ + pad;
      cursor_ = p + size;
      return p;
    }
    return allocateInNewBlock(size, alignment);
  }
  // Aligned to kGrain.
  void* allocateGrains(size_t bytes) {
    const size_t size = roundUp(bytes);
    if (cursor_ != nullptr && size <= static_cast<size_t>(end_ - cursor_)) {
      std::byte* p = cursor_;
      cursor_ = p + size;
      return p;
    }
    return allocateInNewBlock(size, kGrain);
  }

private:
  static constexpr size_t kGrain = 8;
  static constexpr size_t roundUp(size_t bytes) noexcept { return (bytes + kGrain - 1) & ~(kGrain - 1); }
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

// The nodes behind a JSONValue, here so that the parser builds them in place.
// `arena` is set for nodes built inside one, whose text follows the node in
// the arena; a node on the heap is an OwnedStringNode and holds its text.
struct JSONValue::StringNode {
  std::string_view text;
  JSONArena* arena = nullptr;
};

// Containers keep what every captured request asks of each segment, so that
// neither needs a walk: the summary's length and the number of values.
struct JSONValue::ArrayNode {
  Array elements;
  int depth = 1;
  JSONArena* arena = nullptr;
  int64_t summaryBytes = 0;
  size_t valueCount = 1;
};

// 64 bytes: the flags share the word after the depth.
struct JSONValue::ObjectNode {
  Object pairs;
  int depth = 1;
  bool sorted = true;     // pairs already in key order: sorted views need no copy
  bool asciiKeys = false; // every key is ASCII: keys compare as bytes
  JSONArena* arena = nullptr;
  int64_t summaryBytes = 0;
  size_t valueCount = 1;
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

  // The nodes, for the parser's walk.
  using StringNode = JSONValue::StringNode;
  using ArrayNode = JSONValue::ArrayNode;
  using ObjectNode = JSONValue::ObjectNode;

  // Makes a null `slot` the value of a node inside an arena (no count), or a
  // scalar: a tree being built is written in place, without moves.
  static void placeInArena(JSONValue& slot, JSONValue::Kind kind, const void* node) noexcept {
    slot.payload_.node = node;
    slot.kind_ = kind;
  }
  static void placeScalar(JSONValue& slot, const JSONValue& scalar) noexcept {
    slot.payload_ = scalar.payload_;
    slot.kind_ = scalar.kind_;
  }

  // simdjson DOM, with nlohmann as the fallback for bodies simdjson refuses
  // but the platform accepts (integers beyond 64 bits). Throws
  // Error(errors::jsonParse). With simdjson's padding readable beyond the
  // end, simdjson reads the bytes where they are instead of copying them.
  static JSONValue parse(std::string_view bytes, size_t readableBeyondEnd = 0);
};

} // namespace quillbrook
