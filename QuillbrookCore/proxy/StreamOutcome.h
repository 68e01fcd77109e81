#pragma once

#include "proxy/UsageExtractor.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillbrook {

// How one upstream exchange ended, as the connection loop hands it to the
// analysis pipeline.
struct StreamOutcome {
  // The upstream status when a head was relayed and the exchange completed;
  // 502 when no head was relayed or the transfer failed after it.
  int64_t statusCode = 502;
  bool isSSE = false;
  std::optional<double> ttftMs;
  double latencyMs = 0;
  ExtractedUsage usage;
  // A plain body's usage is read on the recording side, off the connection's
  // path: until readUsage() the body waits here.
  std::optional<UsageExtractor::StreamAccumulator> unreadUsage;
  bool headersSent = false;
  std::optional<std::string> transportErrorDescription;

  void readUsage() {
    if (!unreadUsage)
      return;
    usage = unreadUsage->finalize(isSSE);
    unreadUsage.reset();
  }
};

} // namespace quillbrook
