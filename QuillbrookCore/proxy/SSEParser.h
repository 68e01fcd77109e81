#pragma once

// Incremental framer for text/event-stream bodies. It only reads the stream
// (for usage and the model name); forwarded bytes never pass through it.
// Chunks may be split anywhere: inside a line, inside a UTF-8 character or
// between the CR and LF of one terminator. Each byte is examined once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

struct SSEEvent {
  std::optional<std::string> event; // last "event" field of the block
  std::string data;                 // "data" values joined by LF, no trailing LF
  std::optional<std::string> id;    // last accepted "id" of this block only

  friend bool operator==(const SSEEvent&, const SSEEvent&) = default;
};

class SSEParser {
public:
  // A pending line (or the data of a pending block) that grows past this
  // makes the parser give up on the stream: it drops what it holds and
  // reports nothing more.
  static constexpr std::size_t kMaxPendingLineBytes = std::size_t{64} << 20;

  SSEParser() = default;
  explicit SSEParser(std::size_t maxPendingLineBytes) : maxPendingLineBytes_(maxPendingLineBytes) {}

  // The events completed by this chunk, in order. An empty chunk changes nothing.
  [[nodiscard]] std::vector<SSEEvent> feed(std::string_view chunk);
  // Once, after the last chunk: the last unterminated line and a pending block.
  [[nodiscard]] std::vector<SSEEvent> finish();

  // True once a pending line exceeded the limit; the stream is then ignored.
  bool hasOverflowed() const noexcept { return overflowed_; }
  // Bytes of the partial line held between calls.
  std::size_t pendingBytes() const noexcept { return buffer_.size(); }

private:
  void drainCompleteLines(bool isFinal, std::vector<SSEEvent>& out);
  void processLine(std::string_view lineBytes, std::vector<SSEEvent>& out);
  SSEEvent flushEvent();

  std::string buffer_;
  std::optional<std::string> currentEventName_;
  std::vector<std::string> currentDataLines_;
  std::optional<std::string> currentID_;
  // buffer_[0, scanned_) holds no terminator; scanning resumes there.
  std::size_t scanned_ = 0;
  std::size_t pendingDataBytes_ = 0; // data bytes of the block being collected
  std::size_t maxPendingLineBytes_ = kMaxPendingLineBytes;
  bool overflowed_ = false;
};

} // namespace quillbrook
