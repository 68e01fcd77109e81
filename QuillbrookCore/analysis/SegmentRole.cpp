/*
 * Converts segment roles to and from their stored names using one table, whose position is the
 * enum value in both directions.
 */
#include "analysis/SegmentRole.h"

#include "support/Error.h"

#include <nlohmann/json.hpp>

#include <array>

namespace quillbrook {
namespace {
// Parsing casts the index found here straight back to the enum, so "tools" at slot 1 becomes
// `tools`. Reordering either side alone would change the meaning of stored names.
constexpr std::array<std::string_view, 3> kRaw{"system", "tools", "message"};
}

std::optional<SegmentRole> SegmentRole::fromRawValue(std::string_view raw) noexcept {
  for (size_t i = 0; i < kRaw.size(); ++i)
    if (kRaw[i] == raw)
      return SegmentRole(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view SegmentRole::rawValue() const noexcept { return kRaw[value_]; }

nlohmann::json toJSON(SegmentRole role) { return std::string(role.rawValue()); }

SegmentRole segmentRoleFromJSON(const nlohmann::json& json) {
  if (json.is_string())
    if (auto role = SegmentRole::fromRawValue(json.get_ref<const std::string&>()))
      return *role;
  throw Error(errors::jsonDecoding,
              "not a segment role: " + json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace quillbrook
