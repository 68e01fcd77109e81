#pragma once

// HTTP/1.x framer for one client connection: head search with a 128 KiB
// limit, request line, headers, Content-Length or chunked bodies (trailers
// discarded), "100-continue" and pipelining (bytes after a request stay
// buffered). Feedable byte by byte; every byte is examined once.
//
// Calling order: after each append, call nextEvent() until it gives
// needMoreData. After expect100Continue, write the interim response and call
// again. After invalid, answer with its status and close; the parser is done.

#include "proxy/ParsedHTTPRequest.h"
#include "proxy/RawHTTPHeaders.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillbrook {

class HTTPRequestParser {
public:
  // A head (through its closing empty line) longer than this is refused.
  static constexpr std::size_t kMaxHeadBytes = 131072;
  // Room set aside up front for a declared body; a longer one grows as it arrives.
  static constexpr std::size_t kMaxBodyReserve = std::size_t{256} << 20;
  // Spare capacity after a body: its JSON parse reads up to 64 bytes past the
  // end, and copies a body that lacks them.
  static constexpr std::size_t kBodyReadSlack = 64;

  class ParseState {
  public:
    struct Complete {
      ParsedHTTPRequest request;
      friend bool operator==(const Complete&, const Complete&) = default;
    };
    struct Invalid {
      std::string message; // for the client
      int statusCode = 400;
      friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    struct NeedMoreData {
      friend bool operator==(const NeedMoreData&, const NeedMoreData&) = default;
    };
    struct Expect100Continue {
      friend bool operator==(const Expect100Continue&, const Expect100Continue&) = default;
    };
    using Value = std::variant<Complete, Invalid, NeedMoreData, Expect100Continue>;

    static ParseState complete(ParsedHTTPRequest request) { return ParseState(Complete{std::move(request)}); }
    static ParseState invalid(std::string message, int statusCode = 400) {
      return ParseState(Invalid{std::move(message), statusCode});
    }
    static ParseState needMoreData() { return ParseState(NeedMoreData{}); }
    static ParseState expect100Continue() { return ParseState(Expect100Continue{}); }

    // nullptr unless the state is of that kind. The mutable form lets the
    // caller move the request out.
    const ParsedHTTPRequest* completeRequest() const noexcept;
    ParsedHTTPRequest* completeRequest() noexcept;
    const Invalid* invalidResult() const noexcept { return std::get_if<Invalid>(&value_); }
    const std::string* invalidMessage() const noexcept;
    bool isComplete() const noexcept { return std::holds_alternative<Complete>(value_); }
    bool isInvalid() const noexcept { return std::holds_alternative<Invalid>(value_); }
    bool isNeedMoreData() const noexcept { return std::holds_alternative<NeedMoreData>(value_); }
    bool isExpect100Continue() const noexcept { return std::holds_alternative<Expect100Continue>(value_); }

    const Value& value() const noexcept { return value_; }

    friend bool operator==(const ParseState&, const ParseState&) = default;

  private:
    explicit ParseState(Value value) : value_(std::move(value)) {}
    Value value_;
  };

  HTTPRequestParser() = default;

  // Empty data changes nothing.
  void append(std::string_view data);
  // Never throws for any input (only std::bad_alloc).
  [[nodiscard]] ParseState nextEvent();

  // Bytes received and not yet handed out in a request: buffered bytes plus
  // the payload collected so far of a pending chunked body.
  std::size_t bufferedBytes() const noexcept { return buffer_.size() + chunkBody_.size(); }
  // True from the first byte of a request until it completes (also while a
  // parsed head waits for a body of which nothing has arrived yet).
  bool hasPartialRequest() const noexcept { return !buffer_.empty() || headerLength_.has_value(); }
  // True once the current request's head is parsed, until the request completes.
  bool isReadingBody() const noexcept { return headerLength_.has_value(); }

private:
  enum class ChunkStep { complete, invalid, needMore };
  enum class ChunkPhase { sizeLine, payload, payloadEnd, trailers };

  std::optional<ParseState> parseHead();
  ParseState parseBody();
  ChunkStep parseChunkedBody(std::string& invalidMessage);
  ParseState finishRequest(std::string body);
  void resetRequest();

  std::string buffer_;
  std::size_t headScanned_ = 0; // buffer_[0, headScanned_) holds no CRLFCRLF start

  std::optional<int64_t> headerLength_;
  std::string method_;
  std::string target_;
  std::string httpVersion_ = "HTTP/1.1";
  RawHTTPHeaders headers_;
  std::optional<int64_t> contentLength_;
  bool isChunked_ = false;
  bool sent100Continue_ = false;
  bool shouldClose_ = false;

  // Chunked body state. Framing bytes are consumed as they are read; the
  // payload collects in chunkBody_ until the last chunk and its trailers.
  ChunkPhase chunkPhase_ = ChunkPhase::sizeLine;
  std::string chunkBody_;
  uint64_t chunkRemaining_ = 0;
  std::size_t chunkScanned_ = 0; // bytes of buffer_ already searched for the current delimiter
};

} // namespace quillbrook
