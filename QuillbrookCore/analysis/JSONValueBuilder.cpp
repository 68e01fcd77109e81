#include "analysis/JSONValueBuilder.h"

#include "support/Error.h"
#include "support/NumberText.h"
#include "support/Saturating.h"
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

using Totals = JSONValueBuilder::Totals;

// Keys are short: inline word reads here beat a call (or a byte loop) per
// key. Reads overlap rather than step through a tail byte by byte.
bool isASCIIKey(std::string_view key) noexcept {
  const char* p = key.data();
  const size_t n = key.size();
  uint64_t high = 0;
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      high |= word;
    }
    uint64_t tail;
    std::memcpy(&tail, p + n - 8, 8);
    high |= tail;
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    high = head | tail;
  } else {
    for (size_t i = 0; i < n; ++i)
      high |= static_cast<unsigned char>(p[i]);
  }
  return (high & 0x8080808080808080ull) == 0;
}

// A key's first eight bytes as a big-endian number, zero-padded: keys that
// differ there order as these numbers do, without a call to memcmp.
uint64_t keyPrefix(std::string_view key) noexcept {
  const char* p = key.data();
  const size_t n = key.size();
  auto bigEndian = [](auto word) {
    if constexpr (std::endian::native == std::endian::little) {
      if constexpr (sizeof word == 8)
        return static_cast<uint64_t>(__builtin_bswap64(word));
      else
        return static_cast<uint64_t>(__builtin_bswap32(word));
    }
    return static_cast<uint64_t>(word);
  };
  if (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return bigEndian(word);
  }
  if (n >= 4) { // two overlapping reads: the shared bytes land on the same places
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return (bigEndian(head) << 32) | (bigEndian(tail) << (8 * (8 - n)));
  }
  uint64_t prefix = 0;
  for (size_t i = 0; i < n; ++i)
    prefix |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (56 - 8 * i);
  return prefix;
}

// A scalar's share of its container's totals (see estimatedUTF8ByteCount).
Totals scalarTotals(int64_t summaryBytes) { return Totals{0, summaryBytes, 1}; }

// A key held in place, or a view of its copy in the arena.
inline JSONKey arenaKey(JSONArena& arena, std::string_view key) {
  if (key.size() <= JSONKey::kInlineBytes)
    return JSONKey::viewOf(key);
  auto* bytes = static_cast<char*>(arena.allocate(key.size(), 1));
  std::memcpy(bytes, key.data(), key.size());
  return JSONKey::viewOf(std::string_view(bytes, key.size()));
}

JSONValue convert(simdjson::dom::element element, int level, JSONArena& arena, Totals& totals);

// Texts are about half of a body's values: built here, without the call.
inline JSONValue convertChild(simdjson::dom::element child, int level, JSONArena& arena, Totals& totals) {
  if (child.type() == simdjson::dom::element_type::STRING) {
    const std::string_view text = child.get_string().value_unsafe();
    totals = scalarTotals(static_cast<int64_t>(text.size()));
    return JSONValueBuilder::arenaString(arena, text);
  }
  return convert(child, level, arena, totals);
}

// Recursion depth is bounded: containers deeper than kMaxDepth throw first.
// Every node and element array goes into `arena`. `totals` receives the
// value's depth, summary length and value count, so no container walks its
// children twice.
JSONValue convert(simdjson::dom::element element, int level, JSONArena& arena, Totals& totals) {
  using simdjson::dom::element_type;
  switch (element.type()) {
  case element_type::ARRAY: {
    if (level >= JSONValue::kMaxDepth)
      notJSON("nesting deeper than 1024 levels");
    simdjson::dom::array array = element.get_array().value_unsafe();
    JSONValue::Array elements{JSONAllocator<JSONValue>(&arena)};
    elements.reserve(array.size());
    // The summary joins the non-empty element summaries by line feeds.
    Totals own{1, 0, 1};
    bool anyText = false;
    for (simdjson::dom::element child : array) {
      Totals inner;
      // Built in place over the null element: a moved value costs a visit.
      // A null owns nothing, so nothing is lost by not destroying it.
      ::new (static_cast<void*>(&elements.emplace_back())) JSONValue(convertChild(child, level + 1, arena, inner));
      own.depth = std::max(own.depth, inner.depth + 1);
      own.valueCount += inner.valueCount;
      if (inner.summaryBytes > 0) {
        own.summaryBytes = saturating::add(own.summaryBytes, saturating::add(inner.summaryBytes, 1));
        anyText = true;
      }
    }
    if (anyText)
      own.summaryBytes -= 1;
    totals = own;
    return JSONValueBuilder::arenaArray(arena, std::move(elements), own);
  }
  case element_type::OBJECT: {
    if (level >= JSONValue::kMaxDepth)
      notJSON("nesting deeper than 1024 levels");
    simdjson::dom::object object = element.get_object().value_unsafe();
    // Order the fields by key before building anything, so no built member is moved.
    struct Field {
      std::string_view key;
      simdjson::dom::element value;
      uint64_t prefix;
      bool ascii;
    };
    // ASCII keys (nearly all) compare by bytes, most by their first eight;
    // only others need normalization.
    auto compareKeys = [](const Field& a, const Field& b) {
      if (a.ascii && b.ascii) {
        if (a.prefix != b.prefix)
          return a.prefix < b.prefix ? -1 : 1;
        return a.key.compare(b.key);
      }
      const auto order = text::compare(a.key, b.key);
      return std::is_lt(order) ? -1 : (std::is_gt(order) ? 1 : 0);
    };
    SmallBuffer<Field, 8> fields(object.size()); // small: this frame recurses
    // Whether two fields share a key. The order check compares every
    // neighbour of a sorted object, and an insertion sort compares each field
    // with an equal one before it; only the long sort leaves it unknown.
    bool sorted = true;
    bool repeats = false;
    for (simdjson::dom::key_value_pair field : object) {
      Field f{field.key, field.value, keyPrefix(field.key), isASCIIKey(field.key)};
      if (sorted && fields.size() > 0) {
        const int order = compareKeys(fields[fields.size() - 1], f);
        sorted = order <= 0;
        repeats = repeats || order == 0;
      }
      fields.push_back(f);
    }
    if (!sorted) {
      repeats = repeats || fields.size() > kInsertionSortLimit;
      stableSortSmall(fields.begin(), fields.end(), [&](const Field& a, const Field& b) {
        const int order = compareKeys(a, b);
        repeats = repeats || order == 0;
        return order < 0;
      });
    }
    JSONValue::Object pairs{JSONAllocator<JSONValue::Member>(&arena)};
    pairs.reserve(fields.size());
    // The summary is "key: value" pairs joined by single spaces.
    Totals own{1, 0, 1};
    bool asciiKeys = true;
    for (size_t i = 0; i < fields.size(); ++i) {
      asciiKeys = asciiKeys && fields[i].ascii;
      // Of a run of equal keys only the last pair survives.
      if (repeats && i + 1 < fields.size() && compareKeys(fields[i], fields[i + 1]) == 0)
        continue;
      // Built in place: a temporary member would be moved and destroyed. An
      // empty key owns nothing, so the key is constructed over it; a long one
      // is a view of its bytes in the arena, so no key owns heap memory.
      JSONValue::Member& member = pairs.emplace_back();
      ::new (static_cast<void*>(&member.key)) JSONKey(arenaKey(arena, fields[i].key));
      Totals inner;
      ::new (static_cast<void*>(&member.value)) JSONValue(convertChild(fields[i].value, level + 1, arena, inner));
      own.depth = std::max(own.depth, inner.depth + 1);
      own.valueCount += inner.valueCount;
      own.summaryBytes = saturating::add(
          own.summaryBytes, saturating::add(static_cast<int64_t>(fields[i].key.size()) + 2, inner.summaryBytes));
    }
    if (!pairs.empty())
      own.summaryBytes = saturating::add(own.summaryBytes, static_cast<int64_t>(pairs.size()) - 1);
    totals = own;
    return JSONValueBuilder::arenaSortedObject(arena, std::move(pairs), own, asciiKeys);
  }
  case element_type::INT64: {
    const int64_t i = element.get_int64().value_unsafe();
    totals = scalarTotals(numbertext::formattedLength(i));
    return JSONValue::integer(i);
  }
  case element_type::UINT64: {
    JSONValue v = JSONValueBuilder::unsignedInteger(element.get_uint64().value_unsafe());
    totals = scalarTotals(v.estimatedUTF8ByteCount());
    return v;
  }
  case element_type::DOUBLE: {
    JSONValue v = JSONValueBuilder::number(element.get_double().value_unsafe());
    totals = scalarTotals(v.estimatedUTF8ByteCount());
    return v;
  }
  case element_type::STRING: {
    const std::string_view text = element.get_string().value_unsafe();
    totals = scalarTotals(static_cast<int64_t>(text.size()));
    return JSONValueBuilder::arenaString(arena, text);
  }
  case element_type::BOOL: {
    const bool b = element.get_bool().value_unsafe();
    totals = scalarTotals(b ? 4 : 5);
    return JSONValue::boolean(b);
  }
  case element_type::NULL_VALUE:
    totals = scalarTotals(0);
    return JSONValue::null();
  }
  totals = scalarTotals(0);
  return JSONValue::null();
}

// The tree of `root` in an arena of its own; the result holds the arena.
// A tree takes 43 to 47 bytes per word of simdjson's tape (measured on agent
// bodies), so one block nearly always holds it without reserving much more.
JSONValue convertTree(const simdjson::dom::parser& parser, simdjson::dom::element root) {
  constexpr uint64_t kTapeLengthMask = 0x00FFFFFFFFFFFFFF; // the root word holds the tape's length
  const auto tapeWords = static_cast<size_t>(parser.doc.tape[0] & kTapeLengthMask);
  // Freed here if building throws or the root is a scalar (which holds
  // nothing); otherwise the root's copy holds it.
  auto arena = std::make_unique<JSONArena>(tapeWords * 48 + 1024);
  Totals totals;
  const JSONValue inner = convert(root, 0, *arena, totals);
  JSONValue held(inner);
  if (held.isObject() || held.isArray() || held.isString())
    (void)arena.release(); // the root's count owns it now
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
  simdjson::dom::element root;
  const bool padded = readableBeyondEnd >= simdjson::SIMDJSON_PADDING;
  const simdjson::error_code error = parser->parse(bytes.data(), bytes.size(), !padded).get(root);
  if (error == simdjson::SUCCESS)
    return convertTree(*parser, root);
  // simdjson refuses integers beyond 64 bits; the platform reads them as doubles.
  if (error == simdjson::NUMBER_ERROR)
    return parseWithNlohmann(bytes);
  notJSON(simdjson::error_message(error));
}

} // namespace quillbrook
