// Feeds arbitrary bytes to the request parser whole and in pieces; the events
// must be the same either way, and nothing may crash or leak. Every parsed
// request is also routed: a route's URL must be one clean line of text.

#include "proxy/HTTPRequestParser.h"
#include "proxy/UpstreamRouter.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using quillbrook::HTTPRequestParser;

std::vector<HTTPRequestParser::ParseState> drive(std::string_view input, std::size_t step) {
  HTTPRequestParser parser;
  std::vector<HTTPRequestParser::ParseState> events;
  for (std::size_t at = 0; at < input.size(); at += step) {
    parser.append(input.substr(at, step));
    while (true) {
      HTTPRequestParser::ParseState state = parser.nextEvent();
      if (state.isNeedMoreData())
        break;
      const bool invalid = state.isInvalid();
      events.push_back(std::move(state));
      if (invalid)
        return events;
    }
  }
  return events;
}

void route(const quillbrook::ParsedHTTPRequest& request) {
  static const quillbrook::UpstreamRouter router(
      "https://up.example.com/base?t=1", {{quillbrook::ProviderKind::gemini, "http://127.0.0.1:9/g/"}}, uint16_t{4141});
  const auto resolved = router.resolve(request.target, request.headers, request.body);
  if (!resolved)
    return;
  const std::string& url = resolved->upstreamURL;
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    __builtin_trap();
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '#')
      __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte chooses the receive size of the split run.
  const std::size_t step = data[0] % 17 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = drive(input, input.size() + 1);
  if (drive(input, step) != whole)
    __builtin_trap();
  for (const auto& event : whole) {
    if (const quillbrook::ParsedHTTPRequest* request = event.completeRequest())
      route(*request);
  }
  return 0;
}
