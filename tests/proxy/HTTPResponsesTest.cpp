/*
 * Checks the exact bytes of the proxy's locally built HTTP/1.1 responses. Short responses are
 * compared whole, so header order, spacing and the newline after the JSON count. The longer error
 * response is taken apart, and its body is parsed to show that the message survives escaping.
 */
#include "proxy/HTTPResponses.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace quillbrook {
namespace {

TEST(HTTPResponsesTest, ReasonPhrases) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {429, "Too Many Requests"},
      {502, "Bad Gateway"},
      {504, "Gateway Timeout"},
      {418, "I'm A Teapot"},
      {451, "Unavailable For Legal Reasons"},
      {599, "Server Error"},
  };
  for (const auto& [status, phrase] : cases)
    EXPECT_EQ(httpReasonPhrase(status), phrase) << status;
}

TEST(HTTPResponsesTest, JSONErrorResponseIsExactAndItsMessageRoundTrips) {
  // The 74 bytes are 73 of JSON plus the trailing newline.
  EXPECT_EQ(makeJSONErrorResponse(502, "Upstream error: x", true),
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\nContent-Length: 74\r\n"
            "Connection: close\r\n\r\n"
            "{\"error\":{\"message\":\"Upstream error: x\",\"type\":\"quillbrook_proxy_error\"}}\n");

  // The quote, backslash and control characters need JSON escapes, and the two-byte \xc3\xa9 makes
  // a length counted in characters come out too small.
  const std::string message = "quote \" backslash \\ line\nbreak tab\t bell\x07 caf\xc3\xa9 GET /x HTTP/1.1";
  const std::string response = makeJSONErrorResponse(404, message, false);
  EXPECT_EQ(response.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0U);
  EXPECT_NE(response.find("Connection: keep-alive\r\n\r\n"), std::string::npos);
  const std::string body = response.substr(response.find("\r\n\r\n") + 4);
  EXPECT_NE(response.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  const auto parsed = nlohmann::json::parse(body);
  EXPECT_EQ(parsed["error"]["message"], message);
  EXPECT_EQ(parsed["error"]["type"], "quillbrook_proxy_error");
}

TEST(HTTPResponsesTest, HealthResponse) {
  EXPECT_EQ(makeHealthResponse(4141, false, true),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 28\r\nConnection: keep-alive\r\n\r\n"
            "{\"status\":\"ok\",\"port\":4141}\n");
  // With the last argument false the body is left out, yet Content-Length still gives the 26 bytes
  // it would have had, as a reply to HEAD does.
  EXPECT_EQ(makeHealthResponse(80, true, false),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\nConnection: close\r\n\r\n");
}

} // namespace
} // namespace quillbrook
