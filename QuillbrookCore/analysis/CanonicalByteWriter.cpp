/*
 * Flattens segment values into one byte string and records which stretch each value fills, with
 * its JSON path. writeSegment() loads the segment's path into path_, and writeValue() then walks
 * the value depth first, extending the path for each child and cutting it back afterwards. Bytes
 * pass through the stage_ buffer and are flushed at the end of each segment, so offsets taken in
 * between must count the staged bytes, as size() does. Object keys are sorted so that their stored
 * order doesn't change the output, repeated keys aside.
 */
#include "analysis/CanonicalByteWriter.h"

#include "support/NumberText.h"
#include "support/SmallBuffer.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace quillbrook {
namespace {

constexpr std::string_view kCacheControl = "cache_control";

struct KeyRank {
  std::string_view key;
  int priority;
};
// Only ASCII keys can match: no other text is canonically equivalent to one of these.
constexpr std::array<KeyRank, 9> kPriorities{{{"name", 0},
                                              {"role", 1},
                                              {"type", 2},
                                              {"text", 3},
                                              {"content", 4},
                                              {"function", 5},
                                              {"description", 6},
                                              {"input_schema", 7},
                                              {"parameters", 8}}};

// Lengths first: nearly every key is not this one.
bool isCacheControl(std::string_view key) noexcept {
  return key.size() == kCacheControl.size() && key == kCacheControl;
}

template <class Path>
void appendIndex(Path& path, size_t index) {
  char buf[24];
  buf[0] = '[';
  // The limit passed to to_chars leaves a byte for the closing bracket. A 64-bit index has at most
  // 20 digits, so 22 of the 24 bytes are enough.
  auto [end, ec] = std::to_chars(buf + 1, buf + sizeof buf - 1, index);
  (void)ec;
  *end++ = ']';
  path += std::string_view(buf, static_cast<size_t>(end - buf));
}

// The text of a block Anthropic also takes as a plain string.
const std::string_view* textOfPlainBlock(const JSONValue& block) noexcept {
  const JSONValue::Object* pairs = block.objectPairs();
  if (pairs == nullptr)
    return nullptr;
  const std::string_view* text = nullptr;
  bool typed = false;
  for (const auto& m : *pairs) {
    if (m.key == std::string_view("type")) {
      const std::string_view* type = m.value.stringValue();
      // A second "type" key disqualifies the block just as a wrong or non-string one does.
      if (typed || type == nullptr || *type != std::string_view("text"))
        return nullptr;
      typed = true;
    } else if (m.key == std::string_view("text")) {
      // The first test rejects a repeated "text" key; the second stores the string and rejects a
      // value that isn't one.
      if (text != nullptr || (text = m.value.stringValue()) == nullptr)
        return nullptr;
    } else if (!isCacheControl(m.key)) {
      return nullptr;
    }
  }
  // The keys may come in any order, so whether both were present is known only here. A block
  // without "text" returns the null that text still holds.
  return typed ? text : nullptr;
}

} // namespace

int CanonicalByteWriter::keyPriority(std::string_view key) noexcept {
  // Every object key passes here: the length picks the one or few ranked keys it can be.
  auto rank = [key](size_t i) { return kPriorities[i].key == key ? kPriorities[i].priority : 100; };
  switch (key.size()) {
  case 4:
    // The letter only picks a candidate; rank() still compares the whole key, so "note" is checked
    // against "name" and gets 100.
    switch (key[0]) {
    case 'n':
      return rank(0);
    case 'r':
      return rank(1);
    case 't':
      return key[1] == 'y' ? rank(2) : rank(3);
    default:
      return 100;
    }
  case 7:
    return rank(4);
  case 8:
    return rank(5);
  case 11:
    return rank(6);
  case 12:
    return rank(7);
  case 10:
    return rank(8);
  default:
    return 100;
  }
}

// The extra span that writeSegment() records for the whole segment is not part of this count.
size_t CanonicalByteWriter::spanBound(const JSONValue& value) noexcept { return value.valueCount(); }

void CanonicalByteWriter::writeSegment(const CanonicalSegment& segment, Shorthand shorthand) {
  // Taken before the role prefix, so the segment's span is wider than its value's. With a 6-byte
  // role and the value "hi" at the start of the output, the value spans [8, 10) and the segment
  // [0, 11), line feed included.
  const auto start = static_cast<int64_t>(size());
  put('[');
  put(segment.role.rawValue());
  put(']');
  // One path buffer for the whole prompt: it grows to the deepest path once.
  path_.assign(segment.jsonPath);
  // When the shorthand returns false it has written nothing and left path_ unchanged, so
  // writeValue() starts from the same state.
  if (shorthand != Shorthand::textBlocks || !writeTextShorthand(segment.value, path_, segment.role))
    writeValue(segment.value, path_, segment.role, shorthand);
  put('\n');
  // Must come before endOffset is read, since data_.size() does not count staged bytes.
  flush();
  BytePathSpan& span = spans_.emplace_back();
  span.startOffset = start;
  span.endOffset = static_cast<int64_t>(data_.size());
  span.jsonPath = segment.jsonPath;
  span.role = segment.role;
}

void CanonicalByteWriter::putOutOfLine(std::string_view bytes) {
  // Earlier staged bytes have to reach data_ first, or the output would be out of order.
  flush();
  if (bytes.size() > kLongBytes) {
    data_.append(bytes);
    return;
  }
  // At most 256 bytes get here and the stage was just emptied, so they fit at its start.
  copyShort(stage_, bytes.data(), bytes.size());
  staged_ = bytes.size();
}

bool CanonicalByteWriter::writeTextShorthand(const JSONValue& value, PathBuffer& path, SegmentRole role) {
  const size_t start = size();
  const size_t pathLength = path.size();
  if (const std::string_view* text = textOfPlainBlock(value)) {
    put(*text);
    // Both spans cover the same bytes; the text's own path is recorded before the block's, so the
    // inner one comes first.
    path += ".text";
    recordSpan(start, path, role);
    path.resize(pathLength);
    recordSpan(start, path, role);
    return true;
  }
  const JSONValue::Array* elements = value.arrayValue();
  if (elements == nullptr || elements->size() != 1)
    return false;
  const std::string_view* text = textOfPlainBlock(elements->front());
  if (text == nullptr)
    return false;
  put(*text);
  // Innermost first: an offset in the text names the text's own path.
  path += "[0].text";
  recordSpan(start, path, role);
  // Keeps the three characters "[0]". For a path "content" the spans are content[0].text,
  // content[0] and content, all over the same bytes.
  path.resize(pathLength + 3);
  recordSpan(start, path, role);
  path.resize(pathLength);
  recordSpan(start, path, role);
  return true;
}

// Recursion depth is bounded by JSONValue::kMaxDepth.
void CanonicalByteWriter::writeValue(const JSONValue& value, PathBuffer& path, SegmentRole role, Shorthand shorthand) {
  const size_t start = size();
  switch (value.kind()) {
  case JSONValue::Kind::object: {
    const JSONValue::Object& pairs = *value.objectPairs();
    struct Entry { // no member initializers: the sort buffer builds only what it holds
      const JSONValue::Member* member;
      int priority;
      bool ascii;
    };
    // Sorts small entries that point at the members, so the stored object is neither copied nor
    // reordered. For example, keys b, cache_control and role come out as role=…|b=…, since role
    // ranks 1 and b ranks 100.
    SmallBuffer<Entry, 16> order(pairs.size());
    const bool asciiKeys = value.hasASCIIKeys();
    for (const auto& m : pairs)
      if (!isCacheControl(m.key))
        order.push_back({&m, keyPriority(m.key), asciiKeys || text::isASCII(m.key)});
    // This shortcut relies on the sort being stable: keys of equal priority keep the byte order
    // they are stored in.
    if (asciiKeys && value.hasSortedKeys())
      // Stored in byte order already: only the ranked keys move.
      stableSortSmall(order.begin(), order.end(),
                      [](const Entry& a, const Entry& b) { return a.priority < b.priority; });
    else
      stableSortSmall(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        if (a.priority != b.priority)
          return a.priority < b.priority;
        // Byte order is the text order for ASCII keys (nearly all of them).
        if (a.ascii && b.ascii)
          return a.member->key < b.member->key;
        return text::less(a.member->key, b.member->key);
      });
    const size_t pathLength = path.size();
    bool first = true;
    for (const auto& entry : order) {
      if (!first)
        put('|');
      first = false;
      put(entry.member->key);
      put('=');
      path += '.';
      path += entry.member->key;
      // Only a message's own content: blocks nested deeper keep their form.
      if (shorthand != Shorthand::textBlocks || entry.member->key != std::string_view("content") ||
          !writeTextShorthand(entry.member->value, path, role))
        writeChild(entry.member->value, path, role);
      // Drops the dot and the key again, so that the next key extends the object's own path.
      path.resize(pathLength);
    }
    break;
  }
  case JSONValue::Kind::array: {
    const JSONValue::Array& elements = *value.arrayValue();
    const size_t pathLength = path.size();
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i > 0)
        put('\n');
      appendIndex(path, i);
      // Children are written without the shorthand, so text blocks inside an array keep their full
      // form.
      writeChild(elements[i], path, role);
      path.resize(pathLength);
    }
    break;
  }
  case JSONValue::Kind::string:
    put(*value.stringValue());
    break;
  case JSONValue::Kind::integer: {
    // A 64-bit integer needs at most 20 characters, sign included, so the conversion can't run out
    // of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *value.integerValue());
    (void)ec;
    put(std::string_view(buf, static_cast<size_t>(end - buf)));
    break;
  }
  case JSONValue::Kind::number:
    put(numbertext::formatDouble(*value.numberValue()));
    break;
  case JSONValue::Kind::boolean:
    put(*value.boolValue() ? std::string_view("true") : std::string_view("false"));
    break;
  case JSONValue::Kind::null:
    put(std::string_view("null"));
    break;
  }
  // Runs after the children, so a container's span follows theirs. An empty string, array or
  // object wrote nothing and gets no span.
  recordSpan(start, path, role);
}

} // namespace quillbrook
