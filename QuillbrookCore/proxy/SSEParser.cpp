/*
 * Turns a text/event-stream body, fed in arbitrary pieces, into events. feed() appends each chunk
 * to a buffer, cuts off the complete lines and hands them one by one to the field parser, which
 * collects a block until an empty line turns it into an event. The unfinished line and block stay
 * in the members between calls, so finish() must follow the last chunk to release them. Once the
 * limit is exceeded, both calls return nothing more.
 */
#include "proxy/SSEParser.h"

#include "proxy/ProtocolText.h"
#include "support/Text.h"

#include <algorithm>
#include <cstring>

namespace quillbrook {

std::vector<SSEEvent> SSEParser::feed(std::string_view chunk) {
  std::vector<SSEEvent> events;
  if (chunk.empty() || overflowed_)
    return events;
  buffer_.append(chunk);
  drainCompleteLines(false, events);
  // Checked after draining, so a large chunk of complete events passes; only the partial line and
  // the open block count. With a limit of 10, a held "data: abcd" (5) and a 6-byte partial line
  // overflow.
  if (buffer_.size() + pendingDataBytes_ > maxPendingLineBytes_) {
    overflowed_ = true;
    buffer_ = std::string();
    scanned_ = 0;
    currentEventName_.reset();
    currentDataLines_ = {};
    currentID_.reset();
    pendingDataBytes_ = 0;
  }
  return events;
}

std::vector<SSEEvent> SSEParser::finish() {
  std::vector<SSEEvent> events;
  if (overflowed_)
    return events;
  drainCompleteLines(true, events);
  // Here a name without data is enough for an event, while an empty line drops such a block.
  if (!currentDataLines_.empty() || currentEventName_)
    events.push_back(flushEvent());
  return events;
}

void SSEParser::drainCompleteLines(bool isFinal, std::vector<SSEEvent>& out) {
  const char* bytes = buffer_.data();
  const std::size_t size = buffer_.size();
  // Next LF and CR at or after the scan position, each searched for once
  // (memchr) and reused until the scan passes it, so a stream that uses
  // only one kind of terminator is not rescanned for the other.
  const auto find = [&](char c, std::size_t from) {
    const void* hit = std::memchr(bytes + from, c, size - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes) : size;
  };
  std::size_t lineStart = 0;
  std::size_t pos = scanned_;
  std::size_t nextLF = find('\n', pos);
  std::size_t nextCR = find('\r', pos);
  while (pos < size) {
    if (nextLF < pos)
      nextLF = find('\n', pos);
    if (nextCR < pos)
      nextCR = find('\r', pos);
    const std::size_t i = std::min(nextLF, nextCR);
    if (i == size) {
      pos = size;
      break;
    }
    if (bytes[i] == '\n') {
      processLine(std::string_view(bytes + lineStart, i - lineStart), out);
      lineStart = pos = i + 1;
      continue;
    }
    // CR: when it is the last byte, an LF in the next chunk may complete the pair.
    if (i + 1 == size && !isFinal) {
      // The CR stays in the buffer and is looked at again with the next chunk, or ends the line in
      // finish().
      pos = i;
      break;
    }
    processLine(std::string_view(bytes + lineStart, i - lineStart), out);
    std::size_t next = i + 1;
    if (next < size && bytes[next] == '\n')
      ++next;
    lineStart = pos = next;
  }
  // Erased once, after the loop, because the views given to processLine() point into the buffer.
  // "data: a\ndata" leaves "data" with scanned_ at 4.
  buffer_.erase(0, lineStart);
  scanned_ = pos - lineStart;
  if (isFinal && !buffer_.empty()) {
    processLine(buffer_, out);
    buffer_.clear();
    scanned_ = 0;
  }
}

void SSEParser::processLine(std::string_view lineBytes, std::vector<SSEEvent>& out) {
  std::string decoded;
  std::string_view line = lineBytes;
  // Decoding waits for a whole line, so a character split between chunks is joined first.
  if (!protocoltext::isValidUTF8(lineBytes)) {
    decoded = text::decodeUTF8Replacing(lineBytes);
    line = decoded;
  }
  if (line.starts_with("\xEF\xBB\xBF"))
    line.remove_prefix(3);

  if (line.empty()) {
    if (!currentDataLines_.empty()) {
      out.push_back(flushEvent());
    } else {
      // Without data there is no event, and the name and id must not leak into the next block.
      currentEventName_.reset();
      currentID_.reset();
    }
    return;
  }
  if (line.front() == ':')
    return;

  std::string_view name = line;
  std::string_view value;
  if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    // Only one space goes: "data:  x" gives " x". A line without a colon is a name with an empty
    // value.
    if (value.starts_with(' '))
      value.remove_prefix(1);
  }
  if (name == "event") {
    currentEventName_ = std::string(value);
  } else if (name == "data") {
    currentDataLines_.emplace_back(value);
    // The extra byte stands for the joining LF, so empty data lines count towards the limit too.
    pendingDataBytes_ += value.size() + 1;
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos)
      currentID_ = std::string(value);
  }
}

SSEEvent SSEParser::flushEvent() {
  SSEEvent event;
  event.event = std::move(currentEventName_);
  event.id = std::move(currentID_);
  if (currentDataLines_.size() == 1) {
    event.data = std::move(currentDataLines_.front());
  } else if (!currentDataLines_.empty()) {
    // One LF between lines: "ab" and "c" need 1 + 3 = 4 bytes.
    std::size_t total = currentDataLines_.size() - 1;
    for (const std::string& line : currentDataLines_)
      total += line.size();
    event.data.reserve(total);
    for (std::size_t i = 0; i < currentDataLines_.size(); ++i) {
      if (i > 0)
        event.data.push_back('\n');
      event.data.append(currentDataLines_[i]);
    }
  }
  // A moved-from optional still holds a value, so without the reset finish() would see a name that
  // was already reported.
  currentEventName_.reset();
  currentID_.reset();
  currentDataLines_.clear();
  pendingDataBytes_ = 0;
  return event;
}

} // namespace quillbrook
