#pragma once

#include "proxy/RawHTTPHeaders.h"

#include <string>

namespace quillbrook {

// One complete request as the parser hands it to the connection loop.
struct ParsedHTTPRequest {
  std::string method;      // upper-cased
  std::string target;      // exactly as in the request line, nothing decoded
  std::string httpVersion; // as in the request line; "HTTP/1.1" when absent
  RawHTTPHeaders headers;
  std::string body; // de-framed; empty when the request has none
  bool shouldCloseAfterResponse = false;

  friend bool operator==(const ParsedHTTPRequest&, const ParsedHTTPRequest&) = default;
};

} // namespace quillbrook
