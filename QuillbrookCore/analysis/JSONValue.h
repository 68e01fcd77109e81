#pragma once

// The immutable JSON tree used wherever a body is inspected. Containers and
// strings are shared, never copied: copying a JSONValue copies one pointer,
// so a body's tree and the segments cut from it share their nodes.
//
// A parsed tree lives in one arena (JSONArena): its nodes and element arrays
// are carved from a few blocks and its inner values hold no reference count.
// A copy taken from anywhere inside it holds the whole arena, which is freed
// when the last such copy goes.
//
// Values from parse(), fromFoundation() and decoding have their object pairs
// sorted by key (the system's text order) with one pair per key (the last
// one in the text wins). Values built by code keep their order and may
// repeat keys. Every value nests at most kMaxDepth containers deep, so no
// walk over a value can exhaust the stack.

#include "analysis/JSONKey.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillbrook {

class JSONValueBuilder;
class JSONArena;

void* allocateInArena(JSONArena& arena, size_t bytes, size_t alignment);

// Heap memory, or memory of a parse's arena for the element arrays built
// inside it. A copy of a container always goes to the heap.
template <class T>
class JSONAllocator {
public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;
  using is_always_equal = std::false_type;

  JSONAllocator() noexcept = default;
  explicit JSONAllocator(JSONArena* arena) noexcept : arena_(arena) {}
  template <class U>
  JSONAllocator(const JSONAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (arena_ != nullptr)
      return static_cast<T*>(allocateInArena(*arena_, n * sizeof(T), alignof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (arena_ == nullptr) // arena memory goes with its arena
      std::allocator<T>().deallocate(p, n);
  }
  JSONAllocator select_on_container_copy_construction() const noexcept { return JSONAllocator(); }
  JSONArena* arena() const noexcept { return arena_; }
  friend bool operator==(const JSONAllocator& a, const JSONAllocator& b) noexcept { return a.arena_ == b.arena_; }

private:
  JSONArena* arena_ = nullptr;
};

class JSONValue {
public:
  enum class Kind : uint8_t { object, array, string, integer, number, boolean, null };
  struct Member;
  using Object = std::vector<Member, JSONAllocator<Member>>;
  using Array = std::vector<JSONValue, JSONAllocator<JSONValue>>;

  // Containers nested deeper than this are not JSON for this system.
  static constexpr int kMaxDepth = 1024;

  JSONValue() noexcept = default; // null
  // A copy of a value inside an arena holds the arena.
  JSONValue(const JSONValue& other) noexcept : payload_(other.payload_), kind_(other.kind_) {
    if (holdsNode())
      retain();
  }
  JSONValue& operator=(const JSONValue& other) noexcept {
    JSONValue copy(other);
    swap(copy);
    return *this;
  }
  // A moved value keeps what it held: the values of a tree being built are
  // moved into place without a count.
  JSONValue(JSONValue&& other) noexcept : payload_(other.payload_), kind_(other.kind_), counted_(other.counted_) {
    other.kind_ = Kind::null;
    other.counted_ = false;
  }
  JSONValue& operator=(JSONValue&& other) noexcept {
    JSONValue moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~JSONValue() {
    if (counted_)
      release();
  }

  // Throw Error(errors::invalidValue) when the result would nest deeper than kMaxDepth.
  static JSONValue object(Object pairs);
  static JSONValue array(Array elements);
  // Elements in a plain vector. A template, so that array({...}) still means Array.
  template <class Elements>
  requires std::is_same_v<std::remove_cvref_t<Elements>, std::vector<JSONValue>>
  static JSONValue array(Elements&& elements) {
    if constexpr (std::is_rvalue_reference_v<Elements&&>)
      return array(Array(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end())));
    else
      return array(Array(elements.begin(), elements.end()));
  }
  static JSONValue string(std::string text);
  static JSONValue integer(int64_t v) noexcept;
  static JSONValue number(double v) noexcept;
  static JSONValue boolean(bool v) noexcept;
  static JSONValue null() noexcept { return JSONValue(); }

  // Any JSON text, top-level scalars included; a UTF-8 byte-order mark is
  // skipped. Throws Error(errors::jsonParse) for anything that is not JSON
  // (malformed, invalid UTF-8, lone surrogate escapes, NaN, nesting deeper
  // than kMaxDepth).
  static JSONValue parse(std::string_view bytes);
  // parse() with failure as an absent value. readableBeyondEnd: bytes after
  // the text that may be read (not written); 64 or more spare the parser a
  // copy of the whole text.
  static std::optional<JSONValue> tryParse(std::string_view bytes, std::size_t readableBeyondEnd = 0);

  // From a generic nlohmann tree (the value's own stored JSON form). Numbers
  // follow the same integer/number rule as parse(). Throws
  // Error(errors::jsonDecoding) ("Unsupported JSON value", or too deep).
  static JSONValue fromFoundation(const nlohmann::json& json);
  // Into a generic nlohmann tree; a repeated key keeps the later pair.
  // Throws Error(errors::jsonEncoding) for a non-finite number.
  nlohmann::json toFoundation() const;

  Kind kind() const noexcept { return kind_; }
  bool isObject() const noexcept { return kind() == Kind::object; }
  bool isArray() const noexcept { return kind() == Kind::array; }
  bool isString() const noexcept { return kind() == Kind::string; }
  bool isNull() const noexcept { return kind() == Kind::null; }

  // Each accessor is absent (nullptr / nullopt) when the kind does not match.
  // A parsed text lives in its tree's arena: the view is valid while the value (or any copy) is.
  const std::string_view* stringValue() const noexcept;
  const Array* arrayValue() const noexcept;
  const Object* objectPairs() const noexcept;
  std::optional<int64_t> integerValue() const noexcept;
  std::optional<double> numberValue() const noexcept;  // `number` only
  std::optional<double> numericValue() const noexcept; // `integer` or `number`, as a double
  std::optional<bool> boolValue() const noexcept;

  // The first pair (in stored order) whose key equals `key` as text;
  // nullptr when none does or this is not an object.
  const JSONValue* operator[](std::string_view key) const;
  bool hasKey(std::string_view key) const { return (*this)[key] != nullptr; }

  // Number of nested container levels: 0 for a scalar, 1 for [] or {}.
  int depth() const noexcept;

  // UTF-8 length of plainTextSummary(), without building it (kept by each container).
  int64_t estimatedUTF8ByteCount() const;
  // Values in this tree, this one included (kept by each container).
  size_t valueCount() const noexcept;
  // An object whose keys are all ASCII: they order and compare as bytes.
  bool hasASCIIKeys() const noexcept;
  // An object whose pairs are stored in key order (every parsed or decoded one).
  bool hasSortedKeys() const noexcept;
  std::string plainTextSummary() const;
  // At most maxLength extended grapheme clusters; no ellipsis is added.
  std::string plainTextPreview(int64_t maxLength) const;

  // Consistent with ==: integer 1 and number 1.0 hash alike, -0.0 as 0.0,
  // objects independently of pair order.
  size_t hashValue() const;

  // Objects compare as unordered pair lists, strings by canonical
  // equivalence, integer against number by value.
  friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
  struct StringNode;
  struct OwnedStringNode;
  struct ArrayNode;
  struct ObjectNode;
  template <class Node>
  struct HeapNode;

  // One word of payload and a tag: a container or text points at its node,
  // a scalar is held in place.
  union Payload {
    const void* node;
    int64_t integer;
    double number;
    bool boolean;
  };

  bool holdsNode() const noexcept { return kind_ == Kind::object || kind_ == Kind::array || kind_ == Kind::string; }
  const ObjectNode* objectNode() const noexcept { return static_cast<const ObjectNode*>(payload_.node); }
  const ArrayNode* arrayNode() const noexcept { return static_cast<const ArrayNode*>(payload_.node); }
  const StringNode* stringNode() const noexcept { return static_cast<const StringNode*>(payload_.node); }
  // A value on a node of the heap, holding the one count the node starts with.
  static JSONValue onHeap(Kind kind, const void* node) noexcept;
  // Takes a count on the node, or on its arena for a node inside one.
  void retain() noexcept;
  void release() noexcept;
  void swap(JSONValue& other) noexcept {
    std::swap(payload_, other.payload_);
    std::swap(kind_, other.kind_);
    std::swap(counted_, other.counted_);
  }

  Payload payload_{nullptr};
  Kind kind_ = Kind::null;
  bool counted_ = false; // this value holds a count (only a node's value does)

  friend class JSONValueBuilder;
};

struct JSONValue::Member {
  JSONKey key;
  JSONValue value;
};

// The value's own stored JSON form (same as toFoundation / fromFoundation).
nlohmann::json toJSON(const JSONValue& value);
JSONValue jsonValueFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::JSONValue> {
  size_t operator()(const quillbrook::JSONValue& v) const { return v.hashValue(); }
};
