#pragma once

// Appends JSON text straight into a string, byte for byte what
// strictjson::dumpCompact writes for the same value, without building an
// nlohmann tree first. Used for the large stored records, where the tree and
// nlohmann's per-byte escaping cost more than the SQLite write.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillbrook::jsontext {

// A quoted string. Valid UTF-8 is copied as is (only '"', '\\' and control
// characters are escaped); a string holding invalid UTF-8 is written the way
// dumpCompact replaces it.
void appendString(std::string& out, std::string_view text);
// A quoted string holding the Base64 (standard alphabet, padded) of `bytes`,
// written straight into `out`; the alphabet needs no escape.
void appendBase64String(std::string& out, std::string_view bytes);
void appendInteger(std::string& out, int64_t v);
// Throws Error(errors::jsonEncoding) when the double is not finite.
void appendNumber(std::string& out, double v);
void appendBool(std::string& out, bool v);
// `"key":`
void appendKey(std::string& out, std::string_view key);

} // namespace quillbrook::jsontext
