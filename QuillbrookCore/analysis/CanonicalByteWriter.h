#pragma once

// Writes a prompt's canonical byte form, a stored format: per segment
// "[" role "]", the value, one line feed. Objects are key "=" value pairs
// joined by "|" in a fixed key order with every "cache_control" pair dropped;
// arrays are joined by line feeds; strings raw; nothing is escaped. Records a
// span (post-order) for every value that wrote at least one byte.

#include "analysis/BytePathSpan.h"
#include "analysis/CanonicalSegment.h"
#include "analysis/JSONValue.h"
#include "analysis/SegmentRole.h"
#include "support/ShortCopy.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

class CanonicalByteWriter {
public:
  // Anthropic takes a string for one text block: a system string and a sole
  // system block, a message's content string and a content array of one text
  // block are the same prompt to it. With `textBlocks`, a segment value that
  // is one text block (only "type" = "text", a "text" string and
  // "cache_control") and a "content" array holding only such a block are
  // written as their text, with the text's own path (…content[0].text). The
  // caller passes it for a system block only when that block is the sole one.
  enum class Shorthand { none, textBlocks };

  CanonicalByteWriter() = default;

  // Reads only the segment's role, jsonPath and value.
  void writeSegment(const CanonicalSegment& segment, Shorthand shorthand = Shorthand::none);
  void reserve(size_t bytes, size_t spans) {
    data_.reserve(bytes);
    spans_.reserve(spans);
  }
  // An upper bound of the spans that writing `value` records (one per value).
  static size_t spanBound(const JSONValue& value) noexcept;

  // Complete after each writeSegment.
  const std::string& data() const noexcept { return data_; }
  const std::vector<BytePathSpan>& spans() const noexcept { return spans_; }
  std::string takeData() && { return std::move(data_); }
  std::vector<BytePathSpan> takeSpans() && { return std::move(spans_); }

  // name 0, role 1, type 2, text 3, content 4, function 5, description 6,
  // input_schema 7, parameters 8, any other key 100.
  static int keyPriority(std::string_view key) noexcept;

private:
  // The path of the value being written, cut back and extended once per
  // value: no terminator to keep, and room for a whole inline span path to
  // be read from its start at any time.
  class PathBuffer {
  public:
    size_t size() const noexcept { return size_; }
    // Bytes readable from the start, used or not.
    size_t capacity() const noexcept { return bytes_.size(); }
    std::string_view view() const noexcept { return {bytes_.data(), size_}; }
    void assign(std::string_view text) {
      size_ = 0;
      *this += text;
    }
    void resize(size_t shorter) noexcept { size_ = shorter; } // only ever cuts back
    PathBuffer& operator+=(char c) {
      *room(1) = c;
      return *this;
    }
    PathBuffer& operator+=(std::string_view text) {
      copyShort(room(text.size()), text.data(), text.size());
      return *this;
    }

  private:
    char* room(size_t n) {
      if (bytes_.size() - size_ < n)
        bytes_.resize(2 * (size_ + n));
      char* at = bytes_.data() + size_;
      size_ += n;
      return at;
    }
    std::string bytes_ = std::string(2 * PathText::kInlineCapacity, '\0');
    size_t size_ = 0;
  };

  void writeValue(const JSONValue& value, PathBuffer& path, SegmentRole role, Shorthand shorthand = Shorthand::none);
  // writeValue for a container's child; a text (about half of them) is written without the call.
  void writeChild(const JSONValue& value, PathBuffer& path, SegmentRole role) {
    if (const std::string_view* text = value.stringValue()) {
      const size_t start = size();
      put(*text);
      recordSpan(start, path, role);
      return;
    }
    writeValue(value, path, role);
  }
  // Writes a one-text-block array or block as its text; false when `value` is neither.
  bool writeTextShorthand(const JSONValue& value, PathBuffer& path, SegmentRole role);
  void recordSpan(size_t start, const PathBuffer& path, SegmentRole role) {
    const size_t end = size();
    if (end <= start)
      return;
    // Built in its slot: a finished span would be moved in, path bytes and all.
    BytePathSpan& span = spans_.emplace_back();
    span.startOffset = static_cast<int64_t>(start);
    span.endOffset = static_cast<int64_t>(end);
    span.jsonPath.assign(path.view(), path.capacity());
    span.role = role;
  }

  // Bytes written so far, staged ones included.
  size_t size() const noexcept { return data_.size() + staged_; }
  // Small writes are staged here and appended in blocks: a separator, a key
  // or a short text costs a few stores instead of a string append each.
  void put(char c) {
    if (staged_ == kStageBytes)
      flush();
    stage_[staged_++] = c;
  }
  void put(std::string_view bytes) {
    if (bytes.size() > kLongBytes || bytes.size() > kStageBytes - staged_) {
      putOutOfLine(bytes);
      return;
    }
    copyShort(stage_ + staged_, bytes.data(), bytes.size());
    staged_ += bytes.size();
  }
  // A long text is copied once, straight into the output; a short one that
  // does not fit goes in after the stage is emptied.
  void putOutOfLine(std::string_view bytes);
  void flush() {
    data_.append(stage_, staged_);
    staged_ = 0;
  }

  static constexpr size_t kStageBytes = 4096;
  static constexpr size_t kLongBytes = 256;
  std::string data_;
  std::vector<BytePathSpan> spans_;
  PathBuffer path_; // scratch: the path of the value being written
  size_t staged_ = 0;
  char stage_[kStageBytes];
};

} // namespace quillbrook
