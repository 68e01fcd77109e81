/*
 * Tags a prompt segment as system, tools or message, in a value type that converts implicitly to
 * and from its enum and is stored and hashed by its raw name.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quillbrook {

class SegmentRole {
public:
  // Parsing and naming both rely on these values being consecutive from 0, in the order of the
  // name table.
  enum Value : uint8_t { system, tools, message };

  constexpr SegmentRole(Value v) noexcept : value_(v) {}

  static std::optional<SegmentRole> fromRawValue(std::string_view raw) noexcept;
  std::string_view rawValue() const noexcept;

  constexpr Value value() const noexcept { return value_; }
  constexpr operator Value() const noexcept { return value_; }

private:
  Value value_;
};

nlohmann::json toJSON(SegmentRole role);
SegmentRole segmentRoleFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::SegmentRole> {
  size_t operator()(quillbrook::SegmentRole role) const noexcept {
    return std::hash<std::string_view>{}(role.rawValue());
  }
};
