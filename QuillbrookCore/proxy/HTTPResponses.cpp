/*
 * Builds complete HTTP/1.1 responses as single strings, ready to be written to a socket. Each
 * builder finishes its body first, because the Content-Length in the head is that body's byte
 * count, and then joins head and body. The error builder takes its status text from the phrase
 * table and sends its message through the JSON escaper; the health builder writes a fixed 200
 * head. Nothing is kept between calls.
 */
#include "proxy/HTTPResponses.h"

#include <array>
#include <charconv>
#include <utility>

namespace quillbrook {
namespace {

struct PhraseEntry {
  int64_t status;
  std::string_view phrase;
};

// The proxy's own table first, then the rest of the registered codes with
// every word capitalised.
constexpr PhraseEntry kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "Im Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "Uri Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm A Teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "Http Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// to_chars ignores the locale and writes no terminator, so the returned end pointer sets the
// string's length. The longest int64_t, -9223372036854775808, takes 20 characters; it fits in 24,
// which is why the error code can be dropped.
std::string decimal(int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  return std::string(buffer.data(), end);
}

} // namespace

// An exact table entry wins over the range tests: 404 gives "Not Found", 499 has no entry and
// gives "Client Error", and 600 or a negative number gives "Unknown".
std::string httpReasonPhrase(int64_t status) {
  for (const auto& entry : kPhrases) {
    if (entry.status == status)
      return std::string(entry.phrase);
  }
  // Unregistered codes: the class's generic text.
  if (status >= 100 && status < 200)
    return "Informational";
  if (status >= 200 && status < 300)
    return "Success";
  if (status >= 300 && status < 400)
    return "Redirection";
  if (status >= 400 && status < 500)
    return "Client Error";
  if (status >= 500 && status < 600)
    return "Server Error";
  return "Unknown";
}

std::string escapeJSONString(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size() + 8);
  for (char c : message) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the "below 0x20" test.
    // The unsigned copy keeps the bytes of multi-byte UTF-8 characters out of the escape branch.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      } else {
        out += c;
      }
    }
  }
  return out;
}

std::string makeJSONErrorResponse(int64_t status, std::string_view message, bool closeConnection,
                                  std::string_view extraHeaderLines) {
  std::string body = "{\"error\":{\"message\":\"";
  body += escapeJSONString(message);
  body += "\",\"type\":\"quillbrook_proxy_error\"}}\n";

  std::string response = "HTTP/1.1 ";
  response += decimal(status);
  response += ' ';
  response += httpReasonPhrase(status);
  response += "\r\nContent-Type: application/json\r\nContent-Length: ";
  // Counted after escaping and with the final LF included, so the length matches the bytes
  // appended below.
  response += decimal(static_cast<int64_t>(body.size()));
  response += "\r\n";
  // Pasted unchanged between two header lines. Text without a closing CRLF would run into the
  // Connection line, and a blank line in it would end the head early.
  response += extraHeaderLines;
  response += closeConnection ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  response += body;
  return response;
}

// The body is built even when it is not sent, since Content-Length must describe it either way.
// Port 4141 gives a 28-byte body, so both forms announce 28.
std::string makeHealthResponse(uint16_t port, bool closeConnection, bool includeBody) {
  std::string body = "{\"status\":\"ok\",\"port\":";
  body += decimal(port);
  body += "}\n";

  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
  response += decimal(static_cast<int64_t>(body.size()));
  // The leading CRLF ends the Content-Length line, and the last pair closes the head.
  response += closeConnection ? "\r\nConnection: close\r\n\r\n" : "\r\nConnection: keep-alive\r\n\r\n";
  if (includeBody)
    response += body;
  return response;
}

} // namespace quillbrook
