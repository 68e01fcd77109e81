/*
 * Writes values and prompts as JSON text through one set of templates that work on a sink. One
 * sink appends everything to a single string; the other hands the text on in pieces, or merely
 * counts it. Since both run the same writer, the measured size and the written text follow the
 * same structure. Object keys are spelled out by hand in sorted order, as an nlohmann object would
 * hold them, so a new key must go in at its alphabetical place.
 */
#include "analysis/StoredJSONText.h"

#include "support/ISO8601.h"
#include "support/JSONText.h"
#include "support/Text.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace quillbrook {
namespace {

using jsontext::appendBool;
using jsontext::appendInteger;
using jsontext::appendKey;
using jsontext::appendString;

// Where a writer puts the text: small parts straight into text(), strings and
// the Base64 of the bytes through their own calls, so that a writer in pieces
// can cut them; boundary() marks a place between two values.
struct WholeText {
  std::string& out;
  std::string& text() { return out; }
  void string(std::string_view s) { appendString(out, s); }
  void base64(std::string_view bytes) { jsontext::appendBase64String(out, bytes); }
  void boundary() {}
};

template <class Sink>
void writeValue(Sink& sink, const JSONValue& value);

template <class Sink>
void writeObject(Sink& sink, const JSONValue::Object& pairs) {
  sink.text() += '{';
  // The comparison is strict, so two equal neighbouring keys also count as unsorted and go to the
  // slower branch, which drops repeats.
  bool sorted = true;
  for (size_t i = 1; i < pairs.size() && sorted; ++i)
    sorted = std::string_view(pairs[i - 1].key) < std::string_view(pairs[i].key);
  if (sorted) {
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i)
        sink.text() += ',';
      appendKey(sink.text(), pairs[i].key);
      writeValue(sink, pairs[i].value);
    }
  } else {
    // Values built by code: sorted keys, and a repeated key keeps its later pair.
    std::vector<const JSONValue::Member*> order;
    // Pointers spare a copy of the values, which may be whole subtrees.
    order.reserve(pairs.size());
    for (const auto& m : pairs)
      order.push_back(&m);
    // Stability keeps equal keys in their original order, so the last of a run is the later pair.
    // The pairs b:1, a:2, b:3 sort to a:2, b:1, b:3; b:1 is then skipped, leaving {"a":2,"b":3}.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return std::string_view(a->key) < std::string_view(b->key); });
    bool first = true;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1]->key == order[i]->key)
        continue;
      // The index can't decide on the comma, because the pair at index 0 may have been skipped.
      if (!first)
        sink.text() += ',';
      first = false;
      appendKey(sink.text(), order[i]->key);
      writeValue(sink, order[i]->value);
    }
  }
  sink.text() += '}';
}

template <class Sink>
void writeValue(Sink& sink, const JSONValue& value) {
  switch (value.kind()) {
  case JSONValue::Kind::object:
    writeObject(sink, *value.objectPairs());
    break;
  case JSONValue::Kind::array: {
    sink.text() += '[';
    bool first = true;
    for (const auto& e : *value.arrayValue()) {
      if (!first)
        sink.text() += ',';
      first = false;
      writeValue(sink, e);
    }
    sink.text() += ']';
    break;
  }
  case JSONValue::Kind::string:
    sink.string(*value.stringValue());
    break;
  case JSONValue::Kind::integer:
    appendInteger(sink.text(), *value.integerValue());
    break;
  case JSONValue::Kind::number:
    jsontext::appendNumber(sink.text(), *value.numberValue());
    break;
  case JSONValue::Kind::boolean:
    appendBool(sink.text(), *value.boolValue());
    break;
  case JSONValue::Kind::null:
    sink.text() += "null";
    break;
  }
  // Runs after nested values too, so a large array or object can be handed on from its inside
  // instead of gathering until its end.
  sink.boundary();
}

template <class Sink>
void writeSegment(Sink& sink, const CanonicalSegment& s) {
  std::string& out = sink.text();
  out += '{';
  // Optional keys bring their own trailing comma. That works because a required key follows each
  // of them, so no comma is left before the closing brace.
  if (s.cacheTTL) {
    appendKey(out, "cacheTTL");
    appendString(out, *s.cacheTTL);
    out += ',';
  }
  appendKey(out, "estimatedTokens");
  appendInteger(out, s.estimatedTokens);
  out += ',';
  appendKey(out, "hasCacheControl");
  appendBool(out, s.hasCacheControl);
  out += ',';
  appendKey(out, "jsonPath");
  appendString(out, s.jsonPath);
  out += ',';
  appendKey(out, "role");
  appendString(out, s.role.rawValue());
  out += ',';
  if (s.subRole) {
    appendKey(out, "subRole");
    appendString(out, *s.subRole);
    out += ',';
  }
  appendKey(out, "value");
  writeValue(sink, s.value);
  sink.text() += '}';
}

void appendBreakpoint(std::string& out, const CacheBreakpoint& b) {
  out += '{';
  appendKey(out, "path");
  appendString(out, b.path);
  out += ',';
  // Absent, the key is left out and not written as null; `type` always follows, so the comma is
  // never the last character.
  if (b.ttl) {
    appendKey(out, "ttl");
    appendString(out, *b.ttl);
    out += ',';
  }
  appendKey(out, "type");
  appendString(out, b.type);
  out += '}';
}

void appendSpan(std::string& out, const BytePathSpan& s) {
  out += '{';
  // The end comes before the start because keys are in alphabetical order.
  appendKey(out, "endOffset");
  appendInteger(out, s.endOffset);
  out += ',';
  appendKey(out, "jsonPath");
  appendString(out, s.jsonPath);
  out += ',';
  appendKey(out, "role");
  appendString(out, s.role.rawValue());
  out += ',';
  appendKey(out, "startOffset");
  appendInteger(out, s.startOffset);
  out += '}';
}

template <class Sink>
void writePrompt(Sink& sink, const CanonicalPrompt& prompt) {
  sink.text() += '{';
  appendKey(sink.text(), "cacheBreakpoints");
  sink.text() += '[';
  for (size_t i = 0; i < prompt.cacheBreakpoints.size(); ++i) {
    if (i)
      sink.text() += ',';
    appendBreakpoint(sink.text(), prompt.cacheBreakpoints[i]);
    sink.boundary();
  }
  sink.text() += "],";
  appendKey(sink.text(), "canonicalBytes");
  // Goes through the sink's own call, not text(), because these bytes grow with the prompt and
  // must be cut when writing in pieces.
  sink.base64(prompt.canonicalBytes);
  // Still valid after a flush: the sink empties this string but doesn't replace it.
  std::string& out = sink.text();
  out += ',';
  appendKey(out, "estimatedTokens");
  appendInteger(out, prompt.estimatedTokens);
  out += ',';
  // Written only when true, so a false flag leaves no key in the text.
  if (prompt.historyHeldByProvider) {
    appendKey(out, "historyHeldByProvider");
    appendBool(out, true);
    out += ',';
  }
  appendKey(out, "model");
  appendString(out, prompt.model);
  out += ',';
  appendKey(out, "provider");
  appendString(out, prompt.provider.rawValue());
  out += ',';
  appendKey(out, "segments");
  out += '[';
  for (size_t i = 0; i < prompt.segments.size(); ++i) {
    if (i)
      sink.text() += ',';
    // Needs no boundary() of its own, as writing the segment's value has just reached one.
    writeSegment(sink, prompt.segments[i]);
  }
  sink.text() += "],";
  appendKey(sink.text(), "sessionKey");
  appendString(sink.text(), prompt.sessionKey);
  sink.text() += ',';
  appendKey(sink.text(), "spans");
  sink.text() += '[';
  for (size_t i = 0; i < prompt.spans.size(); ++i) {
    if (i)
      sink.text() += ',';
    appendSpan(sink.text(), prompt.spans[i]);
    sink.boundary();
  }
  sink.text() += "],";
  appendKey(sink.text(), "timestamp");
  appendString(sink.text(), iso8601::format(prompt.timestamp));
  sink.text() += '}';
}

// The text in pieces of about `pieceBytes`: small parts gather in a buffer
// that is handed on once full; a long string or the Base64 of the bytes is
// cut into slices of their own, so no piece grows with the prompt. Without a
// `write` it only counts.
class Pieces {
public:
  // A piece size of 0 is raised to 1; otherwise the cutting loops would take empty slices and
  // never end. `write` is held by pointer, so the function must outlive this object.
  Pieces(size_t pieceBytes, const std::function<void(std::string_view)>* write)
      : pieceBytes_(std::max<size_t>(pieceBytes, 1)), write_(write) {}

  std::string& text() { return buffer_; }
  void boundary() {
    if (buffer_.size() >= pieceBytes_)
      flush();
  }

  void string(std::string_view s) {
    // The limit is compared with the unescaped length; the escaped text in the buffer may be
    // longer.
    if (s.size() <= pieceBytes_) {
      appendString(buffer_, s);
      boundary();
      return;
    }
    if (!text::isValidUTF8(s)) {
      // Rare: the replacements are made over the whole string, as the tree writer makes them.
      std::string whole;
      appendString(whole, s);
      emitCut(whole);
      return;
    }
    // The flush sends out the opening quote with the text before it and leaves the buffer empty.
    // The loop depends on that: each slice is written with its own quotes, and cutting one
    // character off both ends removes exactly those.
    buffer_ += '"';
    flush();
    while (!s.empty()) {
      size_t end = std::min(s.size(), pieceBytes_);
      // Bytes of the form 10xxxxxx continue a character. With a limit of 4 and the bytes a, b, c,
      // C3, A9, d, the cut at 4 would fall before A9, so the slice grows to 5 and the next one
      // holds just d.
      while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        ++end; // a slice ends on a whole character, so it stays valid UTF-8
      appendString(buffer_, s.substr(0, end));
      emit(std::string_view(buffer_).substr(1, buffer_.size() - 2));
      buffer_.clear();
      s.remove_prefix(end);
    }
    // Stays in the buffer and goes out with whatever follows.
    buffer_ += '"';
  }

  void base64(std::string_view bytes) {
    // When counting, the length is computed without encoding: two quotes plus four characters for
    // each started group of three bytes. For 10 bytes that is 2 + 12 / 3 * 4 = 18. Text still in
    // the buffer is added later, which doesn't matter for a sum.
    if (!write_) {
      size_ += 2 + (bytes.size() + 2) / 3 * 4;
      return;
    }
    if (bytes.size() <= pieceBytes_) {
      jsontext::appendBase64String(buffer_, bytes);
      boundary();
      return;
    }
    buffer_ += '"';
    flush();
    // Whole groups of three bytes per slice, so the slices' Base64 joins into the whole one.
    const size_t slice = std::max<size_t>(3, pieceBytes_ / 4 * 3);
    // A limit of 10 gives slices of 10 / 4 * 3 = 6 bytes, or 8 characters. Only the last slice can
    // have a length that isn't a multiple of three, so padding appears only at the end of the
    // whole text.
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), slice);
      jsontext::appendBase64String(buffer_, bytes.substr(0, n));
      emit(std::string_view(buffer_).substr(1, buffer_.size() - 2));
      buffer_.clear();
      bytes.remove_prefix(n);
    }
    buffer_ += '"';
  }

  void flush() {
    if (!buffer_.empty())
      emit(buffer_);
    buffer_.clear();
  }
  size_t size() const { return size_; }

private:
  void emit(std::string_view piece) {
    // Counts with or without a writer. Buffered text is not included until it is flushed, so
    // size() is complete only after a final flush().
    size_ += piece.size();
    if (write_ && !piece.empty())
      (*write_)(piece);
  }
  void emitCut(std::string_view text) {
    // Earlier text must leave first, or the pieces would arrive out of order.
    flush();
    for (size_t at = 0; at < text.size(); at += pieceBytes_)
      emit(text.substr(at, pieceBytes_));
  }

  const size_t pieceBytes_;
  const std::function<void(std::string_view)>* write_;
  std::string buffer_;
  size_t size_ = 0;
};

} // namespace

void appendStoredJSONText(std::string& out, const JSONValue& value) {
  WholeText sink{out};
  writeValue(sink, value);
}

void appendStoredJSONText(std::string& out, const CanonicalPrompt& prompt) {
  WholeText sink{out};
  writePrompt(sink, prompt);
}

size_t storedJSONTextSize(const CanonicalPrompt& prompt) {
  // The null writer makes this a dry run: the text is still built piece by piece to be measured,
  // apart from long Base64, which is computed.
  Pieces pieces(kStoredTextPieceBytes, nullptr);
  writePrompt(pieces, prompt);
  pieces.flush();
  return pieces.size();
}

size_t writeStoredJSONText(const CanonicalPrompt& prompt, size_t pieceBytes,
                           const std::function<void(std::string_view)>& write) {
  Pieces pieces(pieceBytes, &write);
  writePrompt(pieces, prompt);
  // At least the closing brace is still in the buffer here, since nothing after the last boundary
  // is handed on by itself.
  pieces.flush();
  return pieces.size();
}

std::string storedJSONText(const CanonicalPrompt& prompt) {
  std::string out;
  // Base64 of the bytes, plus the segment texts (about as long), plus keys and spans.
  out.reserve(prompt.canonicalBytes.size() / 3 * 4 + prompt.canonicalBytes.size() + prompt.spans.size() * 96 + 4096);
  appendStoredJSONText(out, prompt);
  return out;
}

} // namespace quillbrook
