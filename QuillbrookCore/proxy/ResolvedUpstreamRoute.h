#pragma once

#include "analysis/ProviderKind.h"

#include <string>

namespace quillbrook {

struct ResolvedUpstreamRoute {
  ProviderKind provider = ProviderKind::custom;
  std::string upstreamURL;   // canonical text built by the router; equal URLs have equal text
  std::string sanitizedPath; // path and query as recorded in the trace, redacted

  friend bool operator==(const ResolvedUpstreamRoute&, const ResolvedUpstreamRoute&) = default;
};

} // namespace quillbrook
