#pragma once

// ISO-8601 internet date-time texts. Written as whole seconds in UTC with "Z"
// (2024-05-01T12:34:56Z); read with an optional fraction and either "Z" or a
// numeric offset (+02:00, -0530).

#include "support/Timestamp.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::iso8601 {

// Floors to whole seconds. Years outside 0000-9999 are written with the digits
// they need (and a leading "-" for years before 0).
std::string format(Timestamp t);

std::optional<Timestamp> parse(std::string_view text);

} // namespace quillbrook::iso8601
