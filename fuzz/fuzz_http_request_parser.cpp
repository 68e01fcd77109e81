// Feeds arbitrary bytes to the request parser whole and in pieces; the events
// must be the same either way, and nothing may crash or leak.

#include "proxy/HTTPRequestParser.h"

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
      if (state.isNeedMoreData()) break;
      const bool invalid = state.isInvalid();
      events.push_back(std::move(state));
      if (invalid) return events;
    }
  }
  return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the receive size of the split run.
  const std::size_t step = data[0] % 17 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = drive(input, input.size() + 1);
  if (drive(input, step) != whole) __builtin_trap();
  return 0;
}
