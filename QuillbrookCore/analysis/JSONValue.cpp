/*
 * Builds, compares, hashes, renders and converts JSON trees. A value is a scalar held in place or
 * a counted reference to a node, which lives on the heap with its own count or in an arena that
 * counts for all its nodes. JSONValue's factories keep pairs as given and check the depth, while
 * JSONValueBuilder's take the depth from the caller. Container nodes store depth, summary length
 * and value count taken from their children, so trees are built from the leaves up and a node's
 * contents must not change afterwards. The recursive functions rely on the depth limit to bound
 * the stack.
 */
#include "analysis/JSONValue.h"

#include "analysis/JSONValueBuilder.h"
#include "support/Error.h"
#include "support/NumberText.h"
#include "support/Saturating.h"
#include "support/SmallBuffer.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace quillbrook {

// Accessors read only the base node's text, so heap strings and arena strings look alike to them.
// This type adds the bytes which that text points at.
struct JSONValue::OwnedStringNode : StringNode {
  explicit OwnedStringNode(std::string value) : owned(std::move(value)) {
    text = owned; // the node never moves, so neither does a short text inside it
  }
  std::string owned;
};

// A node on the heap carries its own count; one inside an arena is counted
// by its arena.
template <class Node>
struct JSONValue::HeapNode : Node {
  using Node::Node;
  // Starts at 1 for the value that adopts the new node. It is mutable because nodes are reached
  // through const pointers.
  mutable std::atomic<size_t> references{1};
};

namespace {

// Different bytes can still be equal text only when a key is not ASCII, so the costlier text
// comparison is kept for that case.
bool keysEqual(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  if (text::isASCII(a) && text::isASCII(b))
    return false;
  return text::equal(a, b);
}

bool keyLess(const JSONValue::Member& a, const JSONValue::Member& b) { return text::less(a.key, b.key); }

// Equal neighbours pass, so a sorted object may still hold repeated keys.
bool isSortedByKey(const JSONValue::Object& pairs) {
  for (size_t i = 1; i < pairs.size(); ++i)
    if (std::is_gt(text::compare(pairs[i - 1].key, pairs[i].key)))
      return false;
  return true;
}

// The pairs in key order (stable), without copying when already sorted.
class SortedPairs {
public:
  // The flag is taken at its word: a wrong true yields the pairs out of order. The pairs are held
  // by reference and the index points into them, so they must outlive this object and stay
  // unchanged.
  SortedPairs(const JSONValue::Object& pairs, bool sorted) : pairs_(pairs), sorted_(sorted) {
    if (!sorted_) {
      order_.reserve(pairs.size());
      for (const auto& m : pairs)
        order_.push_back(&m);
      std::stable_sort(order_.begin(), order_.end(),
                       [](const JSONValue::Member* a, const JSONValue::Member* b) { return keyLess(*a, *b); });
    }
  }
  size_t size() const { return pairs_.size(); }
  const JSONValue::Member& operator[](size_t i) const { return sorted_ ? pairs_[i] : *order_[i]; }

private:
  const JSONValue::Object& pairs_;
  bool sorted_;
  std::vector<const JSONValue::Member*> order_;
};

inline size_t mix(size_t h, uint64_t v) {
  // 64-bit combine (boost-style with a stronger multiplier).
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// Marks keep kinds apart, so that an empty object and an empty array feed different data into the
// hash. Integers have no mark of their own because they can equal a floating-point number.
enum HashMark : uint64_t { kObjectMark = 1, kArrayMark, kStringMark, kNumberMark, kBoolMark, kNullMark };

uint64_t doubleBits(double d) {
  if (d == 0)
    d = 0.0; // -0.0 hashes as 0.0
  return std::bit_cast<uint64_t>(d);
}

// The summary length of an object: "key: value" joined by single spaces.
int64_t summaryBytesOf(const JSONValue::Object& pairs) {
  // Counts the separators first, then each key, its ": " and its value. {"a":1,"b":"xy"} gives 1 +
  // (1 + 2 + 1) + (1 + 2 + 2) = 10, the length of "a: 1 b: xy". It has to stay in step with
  // appendSummary.
  if (pairs.empty())
    return 0;
  int64_t total = static_cast<int64_t>(pairs.size()) - 1;
  for (const auto& m : pairs)
    total = saturating::add(total,
                            saturating::add(static_cast<int64_t>(m.key.size()) + 2, m.value.estimatedUTF8ByteCount()));
  return total;
}

// The summary length of an array: the non-empty element summaries joined by line feeds.
int64_t summaryBytesOf(const JSONValue::Array& elements) {
  // Each non-empty element is counted with one line feed, and the surplus one is taken off at the
  // end. ["ab",null,"c"] gives 3 + 2 - 1 = 4, the length of "ab" and "c" on two lines.
  int64_t total = 0;
  bool any = false;
  for (const auto& e : elements) {
    const int64_t n = e.estimatedUTF8ByteCount();
    if (n > 0) {
      total = saturating::add(total, saturating::add(n, 1));
      any = true;
    }
  }
  return any ? total - 1 : 0;
}

// The container counts as one value itself, so [1,[2]] gives 1 + 1 + 2 = 4.
size_t valueCountOf(const JSONValue::Object& pairs) {
  size_t count = 1;
  for (const auto& m : pairs)
    count += m.value.valueCount();
  return count;
}

size_t valueCountOf(const JSONValue::Array& elements) {
  size_t count = 1;
  for (const auto& e : elements)
    count += e.valueCount();
  return count;
}

bool keysAreASCII(const JSONValue::Object& pairs) {
  return std::all_of(pairs.begin(), pairs.end(), [](const JSONValue::Member& m) { return text::isASCII(m.key); });
}

template <class Node>
void summarize(Node& node) {
  // The presence of a pairs member tells an object node from an array node at compile time. Call
  // this only after the contents have been moved in; the children already carry their totals, so
  // one pass over the direct children is enough.
  if constexpr (requires { node.pairs; }) {
    node.summaryBytes = summaryBytesOf(node.pairs);
    node.valueCount = valueCountOf(node.pairs);
  } else {
    node.summaryBytes = summaryBytesOf(node.elements);
    node.valueCount = valueCountOf(node.elements);
  }
}

template <class Heap, class Node>
void retainNode(const Node* node) noexcept {
  // Only nodes outside an arena are HeapNodes, so the cast is valid only after this test. Relaxed
  // order is enough for the increment, as the caller already holds a reference that keeps the node
  // alive.
  if (node->arena != nullptr)
    node->arena->retain();
  else
    static_cast<const Heap*>(node)->references.fetch_add(1, std::memory_order_relaxed);
}

template <class Heap, class Node>
void releaseNode(const Node* node) noexcept {
  if (node->arena != nullptr) {
    node->arena->release();
    return;
  }
  const auto* heap = static_cast<const Heap*>(node);
  // The release half publishes this thread's use of the node, and the acquire half lets the thread
  // that drops the last reference see all of it before deleting. Deleting a container destroys its
  // child values in turn.
  if (heap->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete heap;
}

[[noreturn]] void tooDeep() {
  throw Error(errors::invalidValue, "JSON nesting deeper than " + std::to_string(JSONValue::kMaxDepth) + " levels");
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

JSONValue JSONValue::onHeap(Kind kind, const void* node) noexcept {
  // Adopts a new node together with its initial count of 1, so no retain follows. Callers convert
  // to the base node type before the pointer becomes void, because a void pointer may only be
  // turned back into the type it came from.
  JSONValue v;
  v.kind_ = kind;
  v.payload_.node = node;
  v.counted_ = true;
  return v;
}

// Scalars have no node and return before the flag is set. The casts in each case must name the
// heap type with which that kind is allocated.
void JSONValue::retain() noexcept {
  switch (kind_) {
  case Kind::object:
    retainNode<HeapNode<ObjectNode>>(objectNode());
    break;
  case Kind::array:
    retainNode<HeapNode<ArrayNode>>(arrayNode());
    break;
  case Kind::string:
    retainNode<HeapNode<OwnedStringNode>>(stringNode());
    break;
  default:
    return;
  }
  counted_ = true;
}

// The payload is left as it was and may now point to a deleted node, so the value must be
// overwritten or discarded next.
void JSONValue::release() noexcept {
  switch (kind_) {
  case Kind::object:
    releaseNode<HeapNode<ObjectNode>>(objectNode());
    break;
  case Kind::array:
    releaseNode<HeapNode<ArrayNode>>(arrayNode());
    break;
  case Kind::string:
    releaseNode<HeapNode<OwnedStringNode>>(stringNode());
    break;
  default:
    break;
  }
  counted_ = false;
}

// Keeps the caller's order and any repeated keys. Scalars have depth 0, so an empty object or one
// with only scalars has depth 1, and {"a":[1]} has depth 2.
JSONValue JSONValue::object(Object pairs) {
  int depth = 1;
  for (const auto& m : pairs)
    depth = std::max(depth, m.value.depth() + 1);
  if (depth > kMaxDepth)
    tooDeep();
  auto node = std::make_unique<HeapNode<ObjectNode>>();
  node->depth = depth;
  // Both flags are read from the pairs before the move empties them.
  node->sorted = isSortedByKey(pairs);
  node->asciiKeys = keysAreASCII(pairs);
  node->pairs = std::move(pairs);
  summarize(*node);
  return onHeap(Kind::object, static_cast<const ObjectNode*>(node.release()));
}

JSONValue JSONValue::array(Array elements) {
  int depth = 1;
  for (const auto& e : elements)
    depth = std::max(depth, e.depth() + 1);
  if (depth > kMaxDepth)
    tooDeep();
  auto node = std::make_unique<HeapNode<ArrayNode>>();
  node->depth = depth;
  node->elements = std::move(elements);
  summarize(*node);
  return onHeap(Kind::array, static_cast<const ArrayNode*>(node.release()));
}

JSONValue JSONValue::string(std::string text) {
  const StringNode* node = new HeapNode<OwnedStringNode>(std::move(text));
  return onHeap(Kind::string, node);
}

JSONValue JSONValue::integer(int64_t i) noexcept {
  JSONValue v;
  v.kind_ = Kind::integer;
  v.payload_.integer = i;
  return v;
}

JSONValue JSONValue::number(double d) noexcept {
  JSONValue v;
  v.kind_ = Kind::number;
  v.payload_.number = d;
  return v;
}

JSONValue JSONValue::boolean(bool b) noexcept {
  JSONValue v;
  v.kind_ = Kind::boolean;
  v.payload_.boolean = b;
  return v;
}

// Parsed and decoded objects: sort by key (stable) and keep the last pair of each key.
JSONValue JSONValueBuilder::object(JSONValue::Object pairs, int depth) {
  // Input that is already in key order skips the sort, but still goes through the removal of
  // repeated keys below.
  if (!isSortedByKey(pairs)) {
    // Sort an index, not the members: moving a member is not free.
    std::vector<uint32_t> order(pairs.size());
    for (uint32_t i = 0; i < order.size(); ++i)
      order[i] = i;
    // The sort must be stable: equal keys keep their input order, which is what makes the last one
    // given the last of its run.
    stableSortSmall(order.data(), order.data() + order.size(),
                    [&](uint32_t a, uint32_t b) { return keyLess(pairs[a], pairs[b]); });
    JSONValue::Object sorted;
    sorted.reserve(pairs.size());
    for (uint32_t i : order)
      sorted.push_back(std::move(pairs[i]));
    pairs = std::move(sorted);
  }
  // Drop all but the last of each run of equal keys.
  size_t out = 0;
  // For a=1, b=2, a=3 the sorted order is a=1, a=3, b=2. The first pair is skipped, the other two
  // move down to positions 0 and 1, and out ends at 2. The test of out against i avoids moving a
  // pair onto itself.
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && keysEqual(pairs[i].key, pairs[i + 1].key))
      continue;
    if (out != i)
      pairs[out] = std::move(pairs[i]);
    ++out;
  }
  pairs.resize(out);
  return sortedObject(std::move(pairs), depth);
}

// Nothing is checked here: the caller vouches that the keys are sorted, that none repeats and that
// the depth is right. Equality and hashing walk the pairs as stored when the flag is set, so a
// false promise makes equal objects differ.
JSONValue JSONValueBuilder::sortedObject(JSONValue::Object pairs, int depth) {
  auto node = std::make_unique<JSONValue::HeapNode<JSONValue::ObjectNode>>();
  node->asciiKeys = keysAreASCII(pairs);
  node->pairs = std::move(pairs);
  node->depth = depth;
  node->sorted = true;
  summarize(*node);
  return JSONValue::onHeap(JSONValue::Kind::object, static_cast<const JSONValue::ObjectNode*>(node.release()));
}

JSONValue JSONValueBuilder::array(JSONValue::Array elements, int depth) {
  auto node = std::make_unique<JSONValue::HeapNode<JSONValue::ArrayNode>>();
  node->elements = std::move(elements);
  node->depth = depth;
  summarize(*node);
  return JSONValue::onHeap(JSONValue::Kind::array, static_cast<const JSONValue::ArrayNode*>(node.release()));
}

// NaN fails the first test and infinity the second, so neither reaches the integer cast, which
// would be undefined for them. The bound is exclusive: 1e16 itself stays a double.
JSONValue JSONValueBuilder::number(double d) {
  // Whole values below 1e16 are integers (1.0, 2e3, -0.0); others stay doubles.
  if (d == std::floor(d) && std::fabs(d) < 1e16)
    return JSONValue::integer(static_cast<int64_t>(d));
  return JSONValue::number(d);
}

JSONValue JSONValueBuilder::unsignedInteger(uint64_t u) {
  // Larger values become the nearest double and may lose low digits: 18446744073709551615 becomes
  // 18446744073709551616.
  if (u <= static_cast<uint64_t>(INT64_MAX))
    return JSONValue::integer(static_cast<int64_t>(u));
  return JSONValue::number(static_cast<double>(u));
}

// ---------------------------------------------------------------------------
// Accessors

const std::string_view* JSONValue::stringValue() const noexcept {
  // The pointer leads into the node, so it is valid only while some value keeps that node alive.
  // The same holds for the array and object accessors.
  return kind_ == Kind::string ? &stringNode()->text : nullptr;
}

const JSONValue::Array* JSONValue::arrayValue() const noexcept {
  return kind_ == Kind::array ? &arrayNode()->elements : nullptr;
}

const JSONValue::Object* JSONValue::objectPairs() const noexcept {
  return kind_ == Kind::object ? &objectNode()->pairs : nullptr;
}

std::optional<int64_t> JSONValue::integerValue() const noexcept {
  if (kind_ == Kind::integer)
    return payload_.integer;
  return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const noexcept {
  if (kind_ == Kind::number)
    return payload_.number;
  return std::nullopt;
}

// Accepts both number kinds, unlike the two accessors above. Integers beyond 2^53 may be rounded.
std::optional<double> JSONValue::numericValue() const noexcept {
  if (kind_ == Kind::number)
    return payload_.number;
  if (kind_ == Kind::integer)
    return static_cast<double>(payload_.integer);
  return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const noexcept {
  if (kind_ == Kind::boolean)
    return payload_.boolean;
  return std::nullopt;
}

// Returns null for a value that is not an object as well as for a missing key. If an object built
// by code repeats a key, the first pair answers here, whereas toFoundation keeps the last.
const JSONValue* JSONValue::operator[](std::string_view key) const {
  const Object* pairs = objectPairs();
  if (pairs == nullptr)
    return nullptr;
  if (objectNode()->asciiKeys) {
    // Among ASCII keys the same bytes are the same text, and a key equal in
    // bytes to one is ASCII itself: the first such pair is the answer. Only
    // a miss needs the key's own form (a non-ASCII key may still equal one).
    for (const auto& m : *pairs)
      if (m.key == key)
        return &m.value;
    if (text::isASCII(key))
      return nullptr;
  }
  // Reached when some key of the object, or the key asked for, is not ASCII. The text comparison
  // is skipped for two ASCII keys, whose bytes have already settled the matter.
  const bool asciiKey = text::isASCII(key);
  for (const auto& m : *pairs) {
    if (m.key == key)
      return &m.value;
    if (!(asciiKey && text::isASCII(m.key)) && text::equal(m.key, key))
      return &m.value;
  }
  return nullptr;
}

int JSONValue::depth() const noexcept {
  if (kind_ == Kind::object)
    return objectNode()->depth;
  if (kind_ == Kind::array)
    return arrayNode()->depth;
  return 0;
}

// ---------------------------------------------------------------------------
// Equality and hashing (recursion bounded by kMaxDepth)

bool operator==(const JSONValue& a, const JSONValue& b) {
  using Kind = JSONValue::Kind;
  // An integer and a floating-point number are compared as doubles, so 1 equals 1.0. hashValue
  // converts integers the same way, and the two must change together or equal values would hash
  // apart.
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  if (ka == Kind::integer && kb == Kind::number)
    return static_cast<double>(*a.integerValue()) == *b.numberValue();
  if (ka == Kind::number && kb == Kind::integer)
    return *a.numberValue() == static_cast<double>(*b.integerValue());
  if (ka != kb)
    return false;
  switch (ka) {
  case Kind::object: {
    const auto& na = *a.objectNode();
    const auto& nb = *b.objectNode();
    if (&na == &nb)
      return true;
    if (na.pairs.size() != nb.pairs.size())
      return false;
    // Both sides are walked in key order, so the order in which pairs were added makes no
    // difference. Repeated keys are matched in their stored order.
    SortedPairs sa(na.pairs, na.sorted), sb(nb.pairs, nb.sorted);
    for (size_t i = 0; i < sa.size(); ++i) {
      if (!keysEqual(sa[i].key, sb[i].key) || !(sa[i].value == sb[i].value))
        return false;
    }
    return true;
  }
  case Kind::array: {
    const auto& ea = *a.arrayValue();
    const auto& eb = *b.arrayValue();
    if (&ea == &eb)
      return true;
    if (ea.size() != eb.size())
      return false;
    for (size_t i = 0; i < ea.size(); ++i)
      if (!(ea[i] == eb[i]))
        return false;
    return true;
  }
  case Kind::string:
    return text::equal(*a.stringValue(), *b.stringValue());
  case Kind::integer:
    return *a.integerValue() == *b.integerValue();
  case Kind::number:
    return *a.numberValue() == *b.numberValue();
  case Kind::boolean:
    return *a.boolValue() == *b.boolValue();
  case Kind::null:
    return true;
  }
  return false;
}

size_t JSONValue::hashValue() const {
  size_t h = 0;
  switch (kind()) {
  case Kind::object: {
    const auto& node = *objectNode();
    h = mix(h, kObjectMark);
    // Hashing in key order gives objects that differ only in pair order the same hash. Keys that
    // text::equal accepts must also get the same text::hash, or lookups in hashed containers would
    // miss.
    SortedPairs sorted(node.pairs, node.sorted);
    for (size_t i = 0; i < sorted.size(); ++i) {
      h = mix(h, text::hash(sorted[i].key));
      h = mix(h, sorted[i].value.hashValue());
    }
    return h;
  }
  case Kind::array: {
    const auto& elements = *arrayValue();
    h = mix(h, kArrayMark);
    h = mix(h, elements.size());
    for (const auto& e : elements)
      h = mix(h, e.hashValue());
    return h;
  }
  case Kind::string:
    return mix(mix(h, kStringMark), text::hash(*stringValue()));
  case Kind::integer:
    // The same data as the number it converts to.
    return mix(mix(h, kNumberMark), doubleBits(static_cast<double>(*integerValue())));
  case Kind::number:
    return mix(mix(h, kNumberMark), doubleBits(*numberValue()));
  case Kind::boolean:
    return mix(mix(h, kBoolMark), *boolValue() ? 1 : 0);
  case Kind::null:
    return mix(h, kNullMark);
  }
  return h;
}

// ---------------------------------------------------------------------------
// Renderings

int64_t JSONValue::estimatedUTF8ByteCount() const {
  // Containers answer from the length stored at construction, so this does not walk the tree.
  // Booleans count the letters of "true" or "false", and null counts 0 because the summary writes
  // nothing for it.
  switch (kind()) {
  case Kind::object:
    return objectNode()->summaryBytes;
  case Kind::array:
    return arrayNode()->summaryBytes;
  case Kind::string:
    return static_cast<int64_t>(stringValue()->size());
  case Kind::integer:
    return numbertext::formattedLength(*integerValue());
  case Kind::number:
    return numbertext::formattedLength(*numberValue());
  case Kind::boolean:
    return *boolValue() ? 4 : 5;
  case Kind::null:
    return 0;
  }
  return 0;
}

size_t JSONValue::valueCount() const noexcept {
  if (kind_ == Kind::object)
    return objectNode()->valueCount;
  if (kind_ == Kind::array)
    return arrayNode()->valueCount;
  return 1;
}

bool JSONValue::hasASCIIKeys() const noexcept { return kind_ == Kind::object && objectNode()->asciiKeys; }

bool JSONValue::hasSortedKeys() const noexcept { return kind_ == Kind::object && objectNode()->sorted; }

namespace {

void appendScalarText(const JSONValue& v, std::string& out) {
  switch (v.kind()) {
  case JSONValue::Kind::string:
    out += *v.stringValue();
    break;
  case JSONValue::Kind::integer:
    out += numbertext::formatInteger(*v.integerValue());
    break;
  case JSONValue::Kind::number:
    out += numbertext::formatDouble(*v.numberValue());
    break;
  case JSONValue::Kind::boolean:
    out += *v.boolValue() ? "true" : "false";
    break;
  default:
    break;
  }
}

void appendSummary(const JSONValue& v, std::string& out) {
  switch (v.kind()) {
  case JSONValue::Kind::object: {
    const JSONValue::Object& pairs = *v.objectPairs();
    // Objects built by code may be unsorted.
    const SortedPairs order(pairs, isSortedByKey(pairs));
    bool first = true;
    // The space goes in even when a value renders as nothing: {"a":null,"b":1} becomes "a:  b: 1"
    // with two spaces. summaryBytesOf counts it the same way.
    for (size_t i = 0; i < order.size(); ++i) {
      const JSONValue::Member* m = &order[i];
      if (!first)
        out += ' ';
      first = false;
      out += m->key;
      out += ": ";
      appendSummary(m->value, out);
    }
    break;
  }
  case JSONValue::Kind::array: {
    bool any = false;
    for (const auto& e : *v.arrayValue()) {
      // The line feed is written before it is known whether the element has any text, and taken
      // back if it has none. For ["a",null,"b"] the null leaves no blank line, and the result is
      // "a" and "b" on two lines.
      const size_t mark = out.size();
      if (any)
        out += '\n';
      const size_t contentStart = out.size();
      appendSummary(e, out);
      if (out.size() == contentStart)
        out.resize(mark);
      else
        any = true;
    }
    break;
  }
  default:
    appendScalarText(v, out);
    break;
  }
}

// Collects preview text up to a limit counted in characters, not bytes. Each piece is cut to the
// room that remains.
struct PreviewOutput {
  std::string text;
  int64_t characters = 0;
  int64_t limit = 0;

  bool full() const { return characters >= limit; }
  void append(std::string_view piece) {
    if (piece.empty())
      return;
    const std::string_view cut = text::prefixCharacters(piece, limit - characters);
    if (cut.empty())
      return;
    text += cut;
    // Recount: a piece can merge with the cluster before it.
    characters = text::characterCount(text);
  }
};

// Differs from appendSummary in joining array elements with a space instead of a line feed, and in
// stopping once the limit is reached, so a large tree is not walked to its end.
void appendPreview(const JSONValue& v, PreviewOutput& out) {
  if (out.full())
    return;
  switch (v.kind()) {
  case JSONValue::Kind::object: {
    const JSONValue::Object& pairs = *v.objectPairs();
    const SortedPairs order(pairs, isSortedByKey(pairs));
    bool first = true;
    for (size_t i = 0; i < order.size(); ++i) {
      const JSONValue::Member* m = &order[i];
      if (out.full())
        return;
      if (!first && !out.text.empty())
        out.append(" ");
      first = false;
      // Key and colon go in as one piece, so the limit may cut inside the key.
      std::string keyText(m->key.view());
      keyText += ": ";
      out.append(keyText);
      appendPreview(m->value, out);
    }
    break;
  }
  case JSONValue::Kind::array: {
    bool first = true;
    for (const auto& e : *v.arrayValue()) {
      if (!first) {
        if (out.full())
          return;
        // The test looks at the whole text, not at the last element, so an empty element in the
        // middle still gets its space: ["a",null,"b"] previews as "a  b" with two spaces.
        if (!out.text.empty())
          out.append(" ");
      }
      first = false;
      appendPreview(e, out);
    }
    break;
  }
  case JSONValue::Kind::string:
    out.append(*v.stringValue());
    break;
  case JSONValue::Kind::null:
    break;
  default: {
    std::string scalar;
    appendScalarText(v, scalar);
    out.append(scalar);
    break;
  }
  }
}

} // namespace

std::string JSONValue::plainTextSummary() const {
  std::string out;
  // The cap of 4 GiB bounds the first allocation when the stored length is huge or saturated; the
  // string can still grow past it.
  out.reserve(static_cast<size_t>(std::min<int64_t>(estimatedUTF8ByteCount(), int64_t(1) << 32)));
  appendSummary(*this, out);
  return out;
}

std::string JSONValue::plainTextPreview(int64_t maxLength) const {
  PreviewOutput out;
  out.limit = std::max<int64_t>(maxLength, 0);
  // Reserves at most 256 bytes, so a huge limit costs nothing up front. The addition saturates
  // because the limit may be INT64_MAX.
  out.text.reserve(static_cast<size_t>(std::min<int64_t>(saturating::add(out.limit, 4), 256)));
  appendPreview(*this, out);
  // A member of a local is not moved implicitly on return, so without the move the text would be
  // copied.
  return std::move(out.text);
}

// ---------------------------------------------------------------------------
// Parsing and the generic tree

JSONValue JSONValue::parse(std::string_view bytes) { return JSONValueBuilder::parse(bytes); }

std::optional<JSONValue> JSONValue::tryParse(std::string_view bytes, std::size_t readableBeyondEnd) {
  // Only this library's Error becomes an empty result. Other exceptions, such as a failed
  // allocation, still reach the caller.
  try {
    return JSONValueBuilder::parse(bytes, readableBeyondEnd);
  } catch (const Error&) {
    return std::nullopt;
  }
}

namespace {

// The level is 0 at the root and grows by one per container. Containers are refused at level
// kMaxDepth before their children are visited, which bounds the recursion and keeps the finished
// depth within the limit that the builder functions do not check.
JSONValue fromFoundationAt(const nlohmann::json& j, int level) {
  switch (j.type()) {
  case nlohmann::json::value_t::null:
    return JSONValue::null();
  case nlohmann::json::value_t::boolean:
    return JSONValue::boolean(j.get<bool>());
  case nlohmann::json::value_t::number_integer:
    return JSONValue::integer(j.get<int64_t>());
  case nlohmann::json::value_t::number_unsigned:
    return JSONValueBuilder::unsignedInteger(j.get<uint64_t>());
  case nlohmann::json::value_t::number_float: {
    const double d = j.get<double>();
    // Leaves the switch and ends at the throw below, as binary and discarded values do.
    if (!std::isfinite(d))
      break;
    return JSONValueBuilder::number(d);
  }
  case nlohmann::json::value_t::string:
    return JSONValue::string(j.get<std::string>());
  case nlohmann::json::value_t::array: {
    if (level >= JSONValue::kMaxDepth)
      throw Error(errors::jsonDecoding, "JSON value nested too deep");
    JSONValue::Array elements;
    elements.reserve(j.size());
    int depth = 1;
    for (const auto& e : j) {
      elements.push_back(fromFoundationAt(e, level + 1));
      depth = std::max(depth, elements.back().depth() + 1);
    }
    return JSONValueBuilder::array(std::move(elements), depth);
  }
  case nlohmann::json::value_t::object: {
    if (level >= JSONValue::kMaxDepth)
      throw Error(errors::jsonDecoding, "JSON value nested too deep");
    JSONValue::Object pairs;
    pairs.reserve(j.size());
    int depth = 1;
    for (auto it = j.begin(); it != j.end(); ++it) {
      pairs.push_back({it.key(), fromFoundationAt(it.value(), level + 1)});
      depth = std::max(depth, pairs.back().value.depth() + 1);
    }
    // The library's keys differ in bytes but may still be equal text; the builder then keeps only
    // the last of them.
    return JSONValueBuilder::object(std::move(pairs), depth);
  }
  default:
    break;
  }
  throw Error(errors::jsonDecoding, "Unsupported JSON value");
}

} // namespace

JSONValue JSONValue::fromFoundation(const nlohmann::json& json) { return fromFoundationAt(json, 0); }

nlohmann::json JSONValue::toFoundation() const {
  switch (kind()) {
  case Kind::object: {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& m : *objectPairs())
      j[std::string(m.key)] = m.value.toFoundation(); // a later repeated key replaces the earlier
    return j;
  }
  case Kind::array: {
    nlohmann::json j = nlohmann::json::array();
    const Array& elements = *arrayValue();
    j.get_ref<nlohmann::json::array_t&>().reserve(elements.size());
    for (const auto& e : elements)
      j.push_back(e.toFoundation());
    return j;
  }
  case Kind::string:
    return std::string(*stringValue());
  case Kind::integer:
    return *integerValue();
  case Kind::number: {
    const double d = *numberValue();
    // The library would write NaN or infinity as null when dumping, which would change the data
    // silently, so this throws instead.
    if (!std::isfinite(d))
      throw Error(errors::jsonEncoding, "a JSON number is not finite");
    return d;
  }
  case Kind::boolean:
    return *boolValue();
  case Kind::null:
    return nullptr;
  }
  return nullptr;
}

nlohmann::json toJSON(const JSONValue& value) { return value.toFoundation(); }

JSONValue jsonValueFromJSON(const nlohmann::json& json) { return JSONValue::fromFoundation(json); }

} // namespace quillbrook
