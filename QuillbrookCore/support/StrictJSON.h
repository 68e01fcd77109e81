#pragma once

// Strict readers and writers for stored and exported JSON records.
// nlohmann's own getters truncate 200.7 to 200 and wrap big unsigned values,
// and its dump writes NaN as null; these helpers refuse all of that.
// A missing required key or a value of the wrong JSON type throws
// Error(errors::jsonDecoding); a non-finite double throws Error(errors::jsonEncoding).
// Optional keys may be missing or null.

#include "support/Timestamp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::strictjson {

[[noreturn]] void fail(std::string detail);

void requireObject(const nlohmann::json& v, std::string_view what);
void requireArray(const nlohmann::json& v, std::string_view what);

// The member, or a decoding error when it is missing.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);
// The member, or nullptr when it is missing or null.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key);

// Value readers. An integer accepts a whole number in the signed 64-bit range
// (200 and 200.0, not 200.7 or 2^63); a double accepts any JSON number.
int64_t asInt64(const nlohmann::json& v, std::string_view what);
double asDouble(const nlohmann::json& v, std::string_view what);
bool asBool(const nlohmann::json& v, std::string_view what);
const std::string& asString(const nlohmann::json& v, std::string_view what);
// ISO-8601 text.
Timestamp asTimestamp(const nlohmann::json& v, std::string_view what);

int64_t readInt64(const nlohmann::json& object, std::string_view key);
double readDouble(const nlohmann::json& object, std::string_view key);
bool readBool(const nlohmann::json& object, std::string_view key);
std::string readString(const nlohmann::json& object, std::string_view key);
Timestamp readTimestamp(const nlohmann::json& object, std::string_view key);
std::optional<int64_t> readOptionalInt64(const nlohmann::json& object, std::string_view key);
std::optional<double> readOptionalDouble(const nlohmann::json& object, std::string_view key);
std::optional<std::string> readOptionalString(const nlohmann::json& object, std::string_view key);

// A JSON number, or an encoding error when the double is not finite.
nlohmann::json finiteNumber(double v);
nlohmann::json timestampText(Timestamp t);

// Stored records wrap a JSON value (at most 1024 levels) in a few levels of their own.
inline constexpr int kMaxStoredDepth = 1100;

// Parses stored text into nlohmann::json; throws Error(errors::jsonParse) on bad
// input and on nesting deeper than kMaxStoredDepth.
nlohmann::json parseText(std::string_view text);
// Compact text with sorted keys; invalid UTF-8 in strings is replaced, never thrown on.
std::string dumpCompact(const nlohmann::json& v);
std::string dumpPretty(const nlohmann::json& v);

} // namespace quillbrook::strictjson
