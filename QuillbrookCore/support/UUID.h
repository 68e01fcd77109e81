#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook {

struct UUID {
  std::array<uint8_t, 16> bytes{};

  // Version 4 from the system's secure random source.
  static UUID random();
  // 8-4-4-4-12 hexadecimal digits in either case; nothing else accepted.
  static std::optional<UUID> parse(std::string_view text);
  // Upper case, 36 characters.
  std::string uuidString() const;

  friend auto operator<=>(const UUID&, const UUID&) = default;
  friend bool operator==(const UUID&, const UUID&) = default;
};

} // namespace quillbrook

template <>
struct std::hash<quillbrook::UUID> {
  size_t operator()(const quillbrook::UUID& id) const noexcept;
};
