#pragma once

// Small text rules shared by the HTTP parser, the header filter and the router.

#include <string>
#include <string_view>

namespace quillbrook::protocoltext {

// Well-formed UTF-8 (SIMD-validated: it runs over every streamed line).
bool isValidUTF8(std::string_view bytes) noexcept;

// Full Unicode lower-casing, with a plain ASCII path for ASCII text.
std::string lowercased(std::string_view text);

// Full Unicode upper-casing, with a plain ASCII path for ASCII text.
std::string uppercased(std::string_view text);

// Strips tab and the Unicode space separators (Zs) from both ends; line
// breaks are kept.
std::string_view trimSpacesAndTabs(std::string_view text) noexcept;

// `text` equals `lowered` (already lower case) with ASCII letters folded;
// no other byte is folded, so it allocates nothing.
bool equalsLowercasedASCII(std::string_view text, std::string_view lowered) noexcept;

// RFC 9110 token: one or more of ALPHA DIGIT and !#$%&'*+-.^_`|~
bool isHTTPToken(std::string_view text) noexcept;

// ISO 8859-1 bytes as UTF-8 text.
std::string latin1ToUTF8(std::string_view bytes);

} // namespace quillbrook::protocoltext
