#pragma once

// Responses the proxy writes itself: the status-line reason phrases, the JSON
// error answers and the health answer.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillbrook {

// The reason phrase written into our own status lines; never the upstream's.
[[nodiscard]] std::string httpReasonPhrase(int64_t status);

// `message` escaped for a JSON string: backslash, quotation mark and every
// character below U+0020; all other bytes pass unchanged.
[[nodiscard]] std::string escapeJSONString(std::string_view message);

// A whole HTTP/1.1 response whose body is
// {"error":{"message":"...","type":"quillbrook_proxy_error"}} and a LF.
// extraHeaderLines: whole header lines (each ending in CRLF) to add.
[[nodiscard]] std::string makeJSONErrorResponse(int64_t status, std::string_view message, bool closeConnection,
                                                std::string_view extraHeaderLines = {});

// The health endpoint's answer: {"status":"ok","port":P} and a LF. A HEAD
// request gets the same head without the body.
[[nodiscard]] std::string makeHealthResponse(uint16_t port, bool closeConnection, bool includeBody);

// The interim answer to "Expect: 100-continue".
inline constexpr std::string_view kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

} // namespace quillbrook
