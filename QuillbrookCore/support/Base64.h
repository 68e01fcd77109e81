#pragma once

// Standard Base64 (RFC 4648 alphabet) with padding; decoding is strict:
// no whitespace, no missing or misplaced padding, no non-zero trailing bits.

#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::base64 {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

} // namespace quillbrook::base64
