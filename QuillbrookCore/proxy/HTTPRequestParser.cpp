#include "proxy/HTTPRequestParser.h"

#include "proxy/ProtocolText.h"
#include "support/Text.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace quillbrook {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kHeadTooLarge = "HTTP headers exceed 128KB limit";

bool hasBareLineBreakOrNUL(std::string_view line) noexcept {
  return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// At most two splits at U+0020, empty pieces dropped; after the second piece
// the rest of the line is kept verbatim.
std::vector<std::string_view> splitRequestLine(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ' ')
      continue;
    const bool appended = i > start;
    if (appended)
      pieces.push_back(line.substr(start, i - start));
    start = i + 1;
    if (appended && pieces.size() == 2)
      break;
  }
  if (start < line.size())
    pieces.push_back(line.substr(start));
  return pieces;
}

// Every Content-Length value, each a list of plain decimals, must name one
// length. nullopt with `valid` false: malformed or conflicting.
std::optional<int64_t> declaredContentLength(const std::vector<std::string>& values, bool& valid,
                                             std::string& message) {
  valid = true;
  std::optional<int64_t> length;
  for (const std::string& value : values) {
    std::size_t start = 0;
    while (true) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string::npos)
        comma = value.size();
      std::string_view item = std::string_view(value).substr(start, comma - start);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
        item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
        item.remove_suffix(1);
      int64_t parsed = 0;
      bool ok = !item.empty();
      for (char c : item) {
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        if (parsed > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) {
          ok = false;
          break;
        }
        parsed = parsed * 10 + (c - '0');
      }
      if (!ok) {
        valid = false;
        message = "Invalid Content-Length header: " + value;
        return std::nullopt;
      }
      if (length && *length != parsed) {
        valid = false;
        message = "Conflicting Content-Length headers";
        return std::nullopt;
      }
      length = parsed;
      if (comma == value.size())
        break;
      start = comma + 1;
    }
  }
  return length;
}

bool isFramingHeader(std::string_view name) {
  const std::string lowered = protocoltext::lowercased(name);
  return lowered == "transfer-encoding" || lowered == "content-length";
}

// The codings of every Transfer-Encoding header, in order. Chunked framing
// is used when "chunked" is the final coding and occurs once; any other
// list could be framed differently by a proxy in front, so it is refused
// (the message is returned).
std::optional<std::string> chunkedFraming(const std::vector<std::string>& values, bool& chunked) {
  std::vector<std::string> codings;
  for (const std::string& value : values) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string::npos)
        comma = value.size();
      const std::string_view coding =
          protocoltext::trimSpacesAndTabs(std::string_view(value).substr(start, comma - start));
      if (!coding.empty())
        codings.push_back(protocoltext::lowercased(coding));
      start = comma + 1;
    }
  }
  chunked = false;
  if (codings.empty())
    return std::nullopt;
  if (codings.back() == "chunked" && std::count(codings.begin(), codings.end(), "chunked") == 1) {
    chunked = true;
    return std::nullopt;
  }
  std::string joined;
  for (const std::string& value : values)
    joined += (joined.empty() ? "" : ", ") + value;
  return "Unsupported Transfer-Encoding: " + joined;
}

// An optional sign, then hexadecimal digits, within int64; negative is refused.
std::optional<uint64_t> parseChunkSize(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  if (token.empty())
    return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (char c : token) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    // -2^63 is in range but negative, so refused like every other negative.
    if (value > (kLimit + (negative ? 1 : 0) - digit) / 16)
      return std::nullopt;
    value = value * 16 + digit;
  }
  if (negative && value != 0)
    return std::nullopt;
  return value;
}

// The size token of a chunk-size line: the first ";"-separated piece that is
// not empty, trimmed; extensions are ignored.
std::string chunkSizeToken(std::string_view lineBytes) {
  std::string decoded;
  std::string_view line = lineBytes;
  if (!protocoltext::isValidUTF8(lineBytes)) {
    decoded = text::decodeUTF8Replacing(lineBytes);
    line = decoded;
  }
  std::size_t begin = line.find_first_not_of(';');
  if (begin == std::string_view::npos)
    return {};
  std::size_t end = line.find(';', begin);
  if (end == std::string_view::npos)
    end = line.size();
  return std::string(protocoltext::trimSpacesAndTabs(line.substr(begin, end - begin)));
}

} // namespace

const ParsedHTTPRequest* HTTPRequestParser::ParseState::completeRequest() const noexcept {
  const Complete* complete = std::get_if<Complete>(&value_);
  return complete ? &complete->request : nullptr;
}

ParsedHTTPRequest* HTTPRequestParser::ParseState::completeRequest() noexcept {
  Complete* complete = std::get_if<Complete>(&value_);
  return complete ? &complete->request : nullptr;
}

const std::string* HTTPRequestParser::ParseState::invalidMessage() const noexcept {
  const Invalid* invalid = std::get_if<Invalid>(&value_);
  return invalid ? &invalid->message : nullptr;
}

void HTTPRequestParser::append(std::string_view data) {
  if (!data.empty())
    buffer_.append(data);
}

HTTPRequestParser::ParseState HTTPRequestParser::nextEvent() {
  if (!headerLength_) {
    if (std::optional<ParseState> state = parseHead())
      return std::move(*state);
  }
  return parseBody();
}

std::optional<HTTPRequestParser::ParseState> HTTPRequestParser::parseHead() {
  const std::string_view buffered = buffer_;
  const std::size_t found = buffered.find(kHeadEnd, headScanned_);
  if (found == std::string_view::npos) {
    headScanned_ = buffered.size() >= 3 ? buffered.size() - 3 : 0;
    if (buffered.size() > kMaxHeadBytes)
      return ParseState::invalid(std::string(kHeadTooLarge));
    return ParseState::needMoreData();
  }
  // Also refused when complete, so the outcome never depends on how the
  // bytes were split into receives.
  if (found + kHeadEnd.size() > kMaxHeadBytes)
    return ParseState::invalid(std::string(kHeadTooLarge));

  const std::string_view rawHead = buffered.substr(0, found);
  std::string latin1;
  std::string_view head = rawHead;
  if (!protocoltext::isValidUTF8(rawHead)) {
    latin1 = protocoltext::latin1ToUTF8(rawHead);
    head = latin1;
  }

  std::size_t lineEnd = head.find(kCRLF);
  if (lineEnd == std::string_view::npos)
    lineEnd = head.size();
  const std::string_view requestLine = head.substr(0, lineEnd);
  if (hasBareLineBreakOrNUL(requestLine))
    return ParseState::invalid("Invalid character in HTTP request line");
  const std::vector<std::string_view> pieces = splitRequestLine(requestLine);
  if (pieces.size() < 2)
    return ParseState::invalid("Malformed HTTP request line: " + std::string(requestLine));

  RawHTTPHeaders headers;
  std::size_t lineStart = lineEnd;
  while (lineStart < head.size()) {
    lineStart += kCRLF.size();
    std::size_t end = head.find(kCRLF, lineStart);
    if (end == std::string_view::npos)
      end = head.size();
    const std::string_view line = head.substr(lineStart, end - lineStart);
    lineStart = end;
    if (hasBareLineBreakOrNUL(line))
      return ParseState::invalid("Invalid character in HTTP header line");
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos)
      continue;
    const std::string_view rawName = line.substr(0, colon);
    const std::string_view name = protocoltext::trimSpacesAndTabs(rawName);
    if (name.size() != rawName.size() && isFramingHeader(name)) {
      // A folded line or a blank before the colon: a proxy in front may not
      // see this header at all, so the body would be framed differently.
      return ParseState::invalid("Malformed framing header line: " + std::string(name));
    }
    headers.pairs.push_back(
        HeaderPair{std::string(name), std::string(protocoltext::trimSpacesAndTabs(line.substr(colon + 1)))});
  }

  bool chunked = false;
  if (std::optional<std::string> refused = chunkedFraming(headers.values("transfer-encoding"), chunked)) {
    return ParseState::invalid(std::move(*refused));
  }
  std::optional<int64_t> contentLength;
  // Chunked framing with a Content-Length as well: another hop may have
  // framed the body by the length, so what follows on this connection could
  // be a smuggled request. Answer this one, then close.
  const bool ambiguousFraming = chunked && !headers.values("content-length").empty();
  if (!chunked) {
    bool valid = true;
    std::string message;
    contentLength = declaredContentLength(headers.values("content-length"), valid, message);
    if (!valid)
      return ParseState::invalid(std::move(message));
  }

  std::string version = pieces.size() > 2 ? std::string(pieces[2]) : std::string("HTTP/1.1");
  const std::string connection = protocoltext::lowercased(headers.firstValue("connection").value_or(""));
  const bool close = ambiguousFraming || (version == "HTTP/1.0" ? connection.find("keep-alive") == std::string::npos
                                                                : connection.find("close") != std::string::npos);
  const bool expectsContinue =
      protocoltext::lowercased(headers.firstValue("expect").value_or("")).find("100-continue") != std::string::npos;

  method_ = protocoltext::uppercased(pieces[0]);
  target_ = std::string(pieces[1]);
  httpVersion_ = std::move(version);
  headers_ = std::move(headers);
  isChunked_ = chunked;
  contentLength_ = contentLength;
  shouldClose_ = close;
  headerLength_ = static_cast<int64_t>(found + kHeadEnd.size());
  buffer_.erase(0, found + kHeadEnd.size());
  headScanned_ = 0;
  if (contentLength && static_cast<uint64_t>(*contentLength) > buffer_.size()) {
    // Room for the whole body at once: growing by doubling would copy it
    // again and again and, at each step, hold it twice. Only what arrives is
    // ever touched, so a length that is never sent costs no memory.
    buffer_.reserve(
        static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(*contentLength), kMaxBodyReserve)) +
        kBodyReadSlack);
  }

  if (!sent100Continue_ && expectsContinue) {
    sent100Continue_ = true;
    return ParseState::expect100Continue();
  }
  return std::nullopt;
}

HTTPRequestParser::ParseState HTTPRequestParser::parseBody() {
  if (isChunked_) {
    std::string message;
    switch (parseChunkedBody(message)) {
    case ChunkStep::complete:
      return finishRequest(std::move(chunkBody_));
    case ChunkStep::invalid:
      return ParseState::invalid(std::move(message));
    case ChunkStep::needMore:
      return ParseState::needMoreData();
    }
  }
  const auto length = static_cast<uint64_t>(contentLength_.value_or(0));
  if (buffer_.size() < length)
    return ParseState::needMoreData();
  std::string body;
  const auto bodyLength = static_cast<std::size_t>(length);
  if (buffer_.size() - bodyLength <= bodyLength) {
    // The buffer becomes the body; what follows it (a pipelined request,
    // usually a few bytes) moves to a buffer of its own.
    std::string rest(buffer_, bodyLength);
    buffer_.resize(bodyLength);
    body.swap(buffer_);
    buffer_ = std::move(rest);
  } else {
    body.assign(buffer_, 0, bodyLength);
    buffer_.erase(0, bodyLength);
  }
  return finishRequest(std::move(body));
}

HTTPRequestParser::ChunkStep HTTPRequestParser::parseChunkedBody(std::string& invalidMessage) {
  const std::string_view bytes = buffer_;
  std::size_t pos = 0;
  ChunkStep step = ChunkStep::needMore;
  std::size_t scanned = chunkScanned_;
  while (true) {
    if (chunkPhase_ == ChunkPhase::sizeLine) {
      const std::size_t end = bytes.find(kCRLF, pos + scanned);
      if (end == std::string_view::npos) {
        // A CR at the very end may be the first half of the terminator.
        scanned = bytes.size() > pos ? bytes.size() - pos - 1 : 0;
        break;
      }
      const std::string token = chunkSizeToken(bytes.substr(pos, end - pos));
      const std::optional<uint64_t> size = parseChunkSize(token);
      if (!size) {
        invalidMessage = "Invalid HTTP chunk size: " + token;
        step = ChunkStep::invalid;
        scanned = 0;
        break;
      }
      pos = end + kCRLF.size();
      scanned = 0;
      chunkRemaining_ = *size;
      chunkPhase_ = *size == 0 ? ChunkPhase::trailers : ChunkPhase::payload;
    } else if (chunkPhase_ == ChunkPhase::payload) {
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(chunkRemaining_, bytes.size() - pos));
      chunkBody_.append(bytes.substr(pos, take));
      pos += take;
      chunkRemaining_ -= take;
      if (chunkRemaining_ > 0)
        break;
      chunkPhase_ = ChunkPhase::payloadEnd;
    } else if (chunkPhase_ == ChunkPhase::payloadEnd) {
      if (bytes.size() - pos < kCRLF.size())
        break;
      if (bytes.substr(pos, kCRLF.size()) != kCRLF) {
        invalidMessage = "Missing CRLF after HTTP chunk payload";
        step = ChunkStep::invalid;
        break;
      }
      pos += kCRLF.size();
      chunkPhase_ = ChunkPhase::sizeLine;
    } else { // trailers: an empty line, or trailer lines up to CRLFCRLF (discarded)
      const std::string_view rest = bytes.substr(pos);
      if (rest.starts_with(kCRLF)) {
        pos += kCRLF.size();
        step = ChunkStep::complete;
        break;
      }
      const std::size_t end = rest.find(kHeadEnd, scanned);
      if (end == std::string_view::npos) {
        scanned = rest.size() >= 3 ? rest.size() - 3 : 0;
        break;
      }
      pos += end + kHeadEnd.size();
      step = ChunkStep::complete;
      break;
    }
  }
  buffer_.erase(0, pos);
  chunkScanned_ = scanned;
  return step;
}

HTTPRequestParser::ParseState HTTPRequestParser::finishRequest(std::string body) {
  ParsedHTTPRequest request{std::move(method_),  std::move(target_), std::move(httpVersion_),
                            std::move(headers_), std::move(body),    shouldClose_};
  resetRequest();
  return ParseState::complete(std::move(request));
}

void HTTPRequestParser::resetRequest() {
  headScanned_ = 0;
  headerLength_.reset();
  method_.clear();
  target_.clear();
  httpVersion_ = "HTTP/1.1";
  headers_ = RawHTTPHeaders();
  contentLength_.reset();
  isChunked_ = false;
  sent100Continue_ = false;
  shouldClose_ = false;
  chunkPhase_ = ChunkPhase::sizeLine;
  chunkBody_ = std::string();
  chunkRemaining_ = 0;
  chunkScanned_ = 0;
}

} // namespace quillbrook
