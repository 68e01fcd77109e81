#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quillbrook {

// One cache marker found in a request body.
struct CacheBreakpoint {
  std::string path;
  std::string type;
  std::optional<std::string> ttl;

  // ttl "1h" or "3600", or type "ephemeral_1h"; exact texts only.
  bool isOneHourTTL() const;

  friend bool operator==(const CacheBreakpoint& a, const CacheBreakpoint& b);
};

nlohmann::json toJSON(const CacheBreakpoint& breakpoint);
CacheBreakpoint cacheBreakpointFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::CacheBreakpoint> {
  size_t operator()(const quillbrook::CacheBreakpoint& b) const;
};
