#include "analysis/JSONValueBuilder.h"

#include "support/Error.h"
#include "support/NumberText.h"
#include "support/Saturating.h"
#include "support/ShortCopy.h"
#include "support/SmallBuffer.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quillbrook {
namespace {

// simdjson's buffers take several times the body size; a thread keeps its parser
// only for bodies up to this size, so an idle thread never holds hundreds of megabytes.
constexpr size_t kRetainedParserCapacity = size_t(4) << 20;

[[noreturn]] void notJSON(std::string detail) { throw Error(errors::jsonParse, std::move(detail)); }

// What a container keeps of its children, counted while they are built.
struct Totals {
  int depth = 0;
  int64_t summaryBytes = 0;
  size_t valueCount = 1;
};

// The bytes of a key or text in simdjson's string buffer. The buffer ends in
// SIMDJSON_PADDING spare bytes, so a word read at any text stays inside it.
struct TapeText {
  const char* bytes;
  uint32_t size;
};

inline uint64_t loadBigEndian(const char* p) noexcept {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::little)
    word = __builtin_bswap64(word);
  return word;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// A field of an object being built: its key, where its value starts, and
// the key's first eight bytes as a big-endian number, zero-padded: keys
// that differ there order as these numbers do, without a call to memcmp.
struct Field {
  const char* key;
  uint32_t keySize;
  uint32_t value; // tape index
  uint64_t prefix;

  std::string_view keyView() const noexcept { return std::string_view(key, keySize); }
};

// The field of `key`; `high` collects the top bit of every key byte. One
// read of the first word serves both, and reads may pass the key's end,
// never the end of simdjson's padded string buffer. Branch-free for the
// short keys of every object: their lengths vary from key to key.
inline Field field(TapeText key, size_t valueIndex, uint64_t& high) noexcept {
  const char* p = key.bytes;
  const size_t n = key.size;
  const uint64_t keep = n >= 8 ? ~uint64_t(0) : ~(~uint64_t(0) >> (8 * (n & 7)));
  const uint64_t head = loadBigEndian(p) & keep;
  high |= head | (loadBigEndian(p + (n > 8 ? n - 8 : 0)) & keep); // the tail overlaps the head
  for (size_t i = 8; i + 8 < n; i += 8)
    high |= loadBigEndian(p + i);
  return Field{p, key.size, static_cast<uint32_t>(valueIndex), head};
}

// ASCII keys (nearly all) compare by bytes, most by their first eight.
inline int compareASCIIKeys(const Field& a, const Field& b) noexcept {
  if (a.prefix != b.prefix)
    return a.prefix < b.prefix ? -1 : 1;
  return a.keyView().compare(b.keyView());
}

// An object with a non-ASCII key compares by text; ASCII against ASCII
// comes out as bytes all the same.
inline int compareTextKeys(const Field& a, const Field& b) {
  const auto order = text::compare(a.keyView(), b.keyView());
  return std::is_lt(order) ? -1 : (std::is_gt(order) ? 1 : 0);
}

// Orders the fields by key (stable) and tells whether two share a key. The
// order check compares every neighbour of a sorted object, and an insertion
// sort compares each field with an equal one before it; only the long sort
// leaves it unknown.
template <class Compare>
bool sortFields(SmallBuffer<Field, 8>& fields, Compare compare) {
  bool sorted = true;
  bool repeats = false;
  for (size_t i = 1; i < fields.size() && sorted; ++i) {
    const int order = compare(fields[i - 1], fields[i]);
    sorted = order <= 0;
    repeats = repeats || order == 0;
  }
  if (sorted)
    return repeats;
  repeats = repeats || fields.size() > kInsertionSortLimit;
  stableSortSmall(fields.begin(), fields.end(), [&](const Field& a, const Field& b) {
    const int order = compare(a, b);
    repeats = repeats || order == 0;
    return order < 0;
  });
  return repeats;
}

// Builds the tree straight from simdjson's tape, where the DOM's iterators
// would re-read each word to find the next. A word's top byte is its type;
// a container's opening word holds the index past its closing word and its
// element count (0xFFFFFF when it holds that many or more); a text's word
// holds the offset of its length and bytes in the string buffer; a number
// takes a second word. Every node, element array and text goes into the arena.
class TapeBuilder {
public:
  TapeBuilder(const simdjson::dom::document& doc, JSONArena& arena) noexcept
      : tape_(doc.tape.get()), strings_(doc.string_buf.get()), arena_(arena) {}

  // Builds the value at `index` into `slot` (a null, which owns nothing, so
  // it is written over) and returns the index past it. `totals` receives its
  // depth, summary length and value count. Recursion depth is bounded:
  // containers deeper than kMaxDepth throw first.
  [[gnu::always_inline]] inline size_t build(size_t index, int level, JSONValue& slot, Totals& totals) {
    const uint64_t word = tape_[index];
    switch (static_cast<char>(word >> 56)) {
    case '"': { // about half of a body's values
      const TapeText t = text(word);
      totals = Totals{0, t.size, 1};
      placeString(slot, t);
      return index + 1;
    }
    case '{':
      return buildObject(index, word, level, slot, totals);
    case '[':
      return buildArray(index, word, level, slot, totals);
    case 'l': {
      const auto i = static_cast<int64_t>(tape_[index + 1]);
      totals = Totals{0, numbertext::formattedLength(i), 1};
      JSONValueBuilder::placeScalar(slot, JSONValue::integer(i));
      return index + 2;
    }
    case 'u': {
      const JSONValue v = JSONValueBuilder::unsignedInteger(tape_[index + 1]);
      totals = Totals{0, v.estimatedUTF8ByteCount(), 1};
      JSONValueBuilder::placeScalar(slot, v);
      return index + 2;
    }
    case 'd': {
      const JSONValue v = JSONValueBuilder::number(std::bit_cast<double>(tape_[index + 1]));
      totals = Totals{0, v.estimatedUTF8ByteCount(), 1};
      JSONValueBuilder::placeScalar(slot, v);
      return index + 2;
    }
    case 't':
    case 'f': {
      const bool b = static_cast<char>(word >> 56) == 't';
      totals = Totals{0, b ? 4 : 5, 1};
      JSONValueBuilder::placeScalar(slot, JSONValue::boolean(b));
      return index + 1;
    }
    default: // null
      totals = Totals{0, 0, 1};
      return index + 1;
    }
  }

private:
  static constexpr uint64_t kPayloadMask = 0x00FFFFFFFFFFFFFF;
  static constexpr uint32_t kCountSaturated = 0xFFFFFF;

  TapeText text(uint64_t word) const noexcept {
    const uint8_t* at = strings_ + (word & kPayloadMask);
    uint32_t size;
    std::memcpy(&size, at, sizeof size);
    return TapeText{reinterpret_cast<const char*>(at + sizeof size), size};
  }

  // The index past the value at `index`.
  size_t after(size_t index) const noexcept {
    const uint64_t word = tape_[index];
    switch (static_cast<char>(word >> 56)) {
    case '{':
    case '[':
      return static_cast<uint32_t>(word);
    case 'l':
    case 'u':
    case 'd':
      return index + 2;
    default:
      return index + 1;
    }
  }

  // Elements of the container opening at `index` (pairs for an object).
  size_t count(size_t index, uint64_t word, size_t end, size_t wordsPerElement) const noexcept {
    const auto n = static_cast<uint32_t>(word >> 32) & kCountSaturated;
    if (n < kCountSaturated)
      return n;
    size_t counted = 0;
    for (size_t i = index + 1; i < end; i = after(i + wordsPerElement - 1))
      ++counted;
    return counted;
  }

  // The text right behind its node: one bump, and read where the node is.
  void placeString(JSONValue& slot, TapeText t) {
    using Node = JSONValueBuilder::StringNode;
    auto* memory = static_cast<std::byte*>(arena_.allocateGrains(sizeof(Node) + t.size));
    char* bytes = reinterpret_cast<char*>(memory + sizeof(Node));
    copyShort(bytes, t.bytes, t.size);
    const Node* node = new (memory) Node{std::string_view(bytes, t.size), &arena_};
    JSONValueBuilder::placeInArena(slot, JSONValue::Kind::string, node);
  }

  // A key held in place, or a view of its copy in the arena.
  JSONKey key(const Field& f) {
    if (f.keySize <= JSONKey::kInlineBytes)
      return JSONKey::inPlaceFromPadded(f.key, f.keySize);
    auto* bytes = static_cast<char*>(arena_.allocateGrains(f.keySize));
    copyShort(bytes, f.key, f.keySize);
    return JSONKey::viewOf(std::string_view(bytes, f.keySize));
  }

  // A container's node takes the totals counted while its children were built.
  template <class Node>
  static void finish(Node& node, const Totals& own, JSONValue::Kind kind, JSONValue& slot, Totals& totals) noexcept {
    node.depth = own.depth;
    node.summaryBytes = own.summaryBytes;
    node.valueCount = own.valueCount;
    totals = own;
    JSONValueBuilder::placeInArena(slot, kind, &node);
  }

  [[gnu::noinline]] size_t buildArray(size_t index, uint64_t word, int level, JSONValue& slot, Totals& totals);
  [[gnu::noinline]] size_t buildObject(size_t index, uint64_t word, int level, JSONValue& slot, Totals& totals);

  const uint64_t* tape_;
  const uint8_t* strings_;
  JSONArena& arena_;
};

size_t TapeBuilder::buildArray(size_t index, uint64_t word, int level, JSONValue& slot, Totals& totals) {
  if (level >= JSONValue::kMaxDepth)
    notJSON("nesting deeper than 1024 levels");
  const size_t past = static_cast<uint32_t>(word);
  const size_t end = past - 1; // the closing word
  // The node before its elements: a reader finds them right behind it.
  auto* node = new (arena_.allocateGrains(sizeof(JSONValueBuilder::ArrayNode)))
      JSONValueBuilder::ArrayNode{JSONValue::Array(JSONAllocator<JSONValue>(&arena_)), 1, &arena_, 0, 1};
  JSONValue::Array& elements = node->elements;
  elements.reserve(count(index, word, end, 1)); // exact: no element moves once built
  // The summary joins the non-empty element summaries by line feeds.
  Totals own{1, 0, 1};
  bool anyText = false;
  for (size_t i = index + 1; i < end;) {
    JSONValue& element = elements.emplace_back();
    const uint64_t elementWord = tape_[i];
    if (static_cast<char>(elementWord >> 56) == '"') { // no totals to hand back
      const TapeText t = text(elementWord);
      placeString(element, t);
      own.valueCount += 1;
      if (t.size > 0) {
        own.summaryBytes = saturating::add(own.summaryBytes, static_cast<int64_t>(t.size) + 1);
        anyText = true;
      }
      ++i;
      continue;
    }
    Totals inner;
    i = build(i, level + 1, element, inner);
    own.depth = std::max(own.depth, inner.depth + 1);
    own.valueCount += inner.valueCount;
    if (inner.summaryBytes > 0) {
      own.summaryBytes = saturating::add(own.summaryBytes, saturating::add(inner.summaryBytes, 1));
      anyText = true;
    }
  }
  if (anyText)
    own.summaryBytes -= 1;
  finish(*node, own, JSONValue::Kind::array, slot, totals);
  return past;
}

size_t TapeBuilder::buildObject(size_t index, uint64_t word, int level, JSONValue& slot, Totals& totals) {
  if (level >= JSONValue::kMaxDepth)
    notJSON("nesting deeper than 1024 levels");
  const size_t past = static_cast<uint32_t>(word);
  const size_t end = past - 1;
  // Order the fields by key before building anything, so no built member is moved.
  SmallBuffer<Field, 8> fields(count(index, word, end, 2)); // small: this frame recurses
  uint64_t high = 0;
  for (size_t i = index + 1; i < end; i = after(i + 1))
    fields.push_back(field(text(tape_[i]), i + 1, high));
  const bool asciiKeys = (high & kHighBits) == 0;
  const bool repeats = asciiKeys
                           ? sortFields(fields, [](const Field& a, const Field& b) { return compareASCIIKeys(a, b); })
                           : sortFields(fields, [](const Field& a, const Field& b) { return compareTextKeys(a, b); });
  auto* node = new (arena_.allocateGrains(sizeof(JSONValueBuilder::ObjectNode))) JSONValueBuilder::ObjectNode{
      JSONValue::Object(JSONAllocator<JSONValue::Member>(&arena_)), 1, true, asciiKeys, &arena_, 0, 1};
  JSONValue::Object& pairs = node->pairs;
  pairs.reserve(fields.size());
  // The summary is "key: value" pairs joined by single spaces.
  Totals own{1, 0, 1};
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    // Of a run of equal keys only the last pair survives.
    if (repeats && i + 1 < fields.size() &&
        (asciiKeys ? compareASCIIKeys(f, fields[i + 1]) : compareTextKeys(f, fields[i + 1])) == 0)
      continue;
    // Built in place: a temporary member would be moved and destroyed. An
    // empty key owns nothing, so the key is constructed over it; a long one
    // is a view of its bytes in the arena, so no key owns heap memory.
    JSONValue::Member& member = pairs.emplace_back();
    ::new (static_cast<void*>(&member.key)) JSONKey(key(f));
    own.summaryBytes = saturating::add(own.summaryBytes, static_cast<int64_t>(f.keySize) + 2);
    const uint64_t valueWord = tape_[f.value];
    if (static_cast<char>(valueWord >> 56) == '"') { // most values: no totals to hand back
      const TapeText t = text(valueWord);
      placeString(member.value, t);
      own.summaryBytes = saturating::add(own.summaryBytes, t.size);
      own.valueCount += 1;
      continue;
    }
    Totals inner;
    (void)build(f.value, level + 1, member.value, inner);
    own.depth = std::max(own.depth, inner.depth + 1);
    own.valueCount += inner.valueCount;
    own.summaryBytes = saturating::add(own.summaryBytes, inner.summaryBytes);
  }
  if (!pairs.empty())
    own.summaryBytes = saturating::add(own.summaryBytes, static_cast<int64_t>(pairs.size()) - 1);
  finish(*node, own, JSONValue::Kind::object, slot, totals);
  return past;
}

// The tree of the parser's document in an arena of its own; the result
// holds the arena. A tree takes 43 to 47 bytes per word of simdjson's tape
// (measured on agent bodies), so one block nearly always holds it without
// reserving much more.
JSONValue convertTree(const simdjson::dom::parser& parser) {
  constexpr uint64_t kTapeLengthMask = 0x00FFFFFFFFFFFFFF; // the root word holds the tape's length
  const auto tapeWords = static_cast<size_t>(parser.doc.tape[0] & kTapeLengthMask);
  // Freed here if building throws or the root is a scalar (which holds
  // nothing); otherwise the root's copy holds it.
  auto arena = std::make_unique<JSONArena>(tapeWords * 48 + 1024);
  JSONValue inner;
  Totals totals;
  (void)TapeBuilder(parser.doc, *arena).build(1, 0, inner, totals); // the root follows the root word
  JSONValue held(inner);
  if (held.isObject() || held.isArray() || held.isString())
    (void)arena.release(); // the root's copy owns it now
  return held;
}

// Builds the value from nlohmann's event stream with an explicit stack, so
// nothing recurses over the input.
class SaxBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
  std::optional<JSONValue> root;
  std::string error;

  bool null() override { return add(JSONValue::null()); }
  bool boolean(bool v) override { return add(JSONValue::boolean(v)); }
  bool number_integer(number_integer_t v) override { return add(JSONValue::integer(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(JSONValueBuilder::unsignedInteger(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    if (!std::isfinite(v)) {
      error = "number out of range";
      return false;
    }
    return add(JSONValueBuilder::number(v));
  }
  bool string(string_t& v) override { return add(JSONValue::string(std::move(v))); }
  bool binary(binary_t&) override {
    error = "binary value";
    return false;
  }
  bool start_object(std::size_t) override { return push(true); }
  bool key(string_t& k) override {
    stack_.back().key = JSONKey(k);
    return true;
  }
  bool end_object() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return add(JSONValueBuilder::object(std::move(frame.pairs), frame.depth));
  }
  bool start_array(std::size_t) override { return push(false); }
  bool end_array() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return add(JSONValueBuilder::array(std::move(frame.elements), frame.depth));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

private:
  struct Frame {
    bool isObject = false;
    JSONValue::Object pairs;
    JSONValue::Array elements;
    JSONKey key;
    int depth = 1;
  };
  std::vector<Frame> stack_;

  bool push(bool isObject) {
    if (stack_.size() >= static_cast<size_t>(JSONValue::kMaxDepth)) {
      error = "nesting deeper than 1024 levels";
      return false;
    }
    stack_.push_back(Frame{isObject, {}, {}, {}, 1});
    return true;
  }

  bool add(JSONValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& frame = stack_.back();
    frame.depth = std::max(frame.depth, v.depth() + 1);
    if (frame.isObject)
      frame.pairs.push_back({std::move(frame.key), std::move(v)});
    else
      frame.elements.push_back(std::move(v));
    return true;
  }
};

JSONValue parseWithNlohmann(std::string_view bytes) {
  SaxBuilder builder;
  const bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::json,
                                            true, false);
  if (!ok || !builder.root)
    notJSON(builder.error.empty() ? "malformed JSON" : builder.error);
  return std::move(*builder.root);
}

simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    // One level of headroom: the depth rule is enforced while converting, so
    // both parsers refuse exactly the same bodies.
    if (p.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, JSONValue::kMaxDepth + 2) != simdjson::SUCCESS)
      throw std::bad_alloc();
    return p;
  }();
  return parser;
}

} // namespace

JSONArena::JSONArena(size_t firstBlockBytes) noexcept : nextBlockBytes_(std::max<size_t>(firstBlockBytes, 1024)) {}

JSONArena::~JSONArena() {
  for (Block* b = blocks_; b != nullptr;) {
    Block* next = b->next;
    ::operator delete(static_cast<void*>(b));
    b = next;
  }
}

// Blocks after the first are a quarter of it and then double: a tree that
// outgrows its estimate does not reserve twice its size.
void* JSONArena::allocateInNewBlock(size_t bytes, size_t alignment) {
  constexpr size_t header = alignof(std::max_align_t) > sizeof(Block) ? alignof(std::max_align_t) : sizeof(Block);
  const size_t size = header + std::max(nextBlockBytes_, bytes + alignment);
  auto* block = static_cast<Block*>(::operator new(size));
  block->next = blocks_;
  blocks_ = block;
  cursor_ = reinterpret_cast<std::byte*>(block) + header;
  end_ = reinterpret_cast<std::byte*>(block) + size;
  nextBlockBytes_ = blocks_->next == nullptr ? std::max<size_t>(nextBlockBytes_ / 4, 1024)
                                             : std::min(nextBlockBytes_ * 2, size_t(64) << 20);
  const auto address = reinterpret_cast<uintptr_t>(cursor_);
  std::byte* p = cursor_ + ((alignment - (address & (alignment - 1))) & (alignment - 1));
  cursor_ = p + bytes;
  return p;
}

void* allocateInArena(JSONArena& arena, size_t bytes, size_t alignment) { return arena.allocate(bytes, alignment); }

JSONValue JSONValueBuilder::parse(std::string_view bytes, size_t readableBeyondEnd) {
  // The platform parser skips a UTF-8 byte-order mark; simdjson refuses it.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    bytes.remove_prefix(3);
  std::unique_ptr<simdjson::dom::parser> ownParser;
  simdjson::dom::parser* parser = &threadParser();
  if (bytes.size() > kRetainedParserCapacity) {
    // Do not leave a huge buffer behind in the thread's parser.
    ownParser = std::make_unique<simdjson::dom::parser>();
    if (ownParser->allocate(bytes.size(), JSONValue::kMaxDepth + 2) != simdjson::SUCCESS)
      notJSON("body too large to parse");
    parser = ownParser.get();
  }
  const bool padded = readableBeyondEnd >= simdjson::SIMDJSON_PADDING;
  const simdjson::error_code error = parser->parse(bytes.data(), bytes.size(), !padded).error();
  if (error == simdjson::SUCCESS)
    return convertTree(*parser);
  // simdjson refuses integers beyond 64 bits; the platform reads them as doubles.
  if (error == simdjson::NUMBER_ERROR)
    return parseWithNlohmann(bytes);
  notJSON(simdjson::error_message(error));
}

} // namespace quillbrook
