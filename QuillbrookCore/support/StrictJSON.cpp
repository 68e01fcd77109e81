/*
 * Reads typed values out of nlohmann trees and turns text into trees and back. The read functions
 * look a key up with member or optionalMember, then pass the value to the matching as function,
 * which checks the JSON type before it converts. Failed checks on the reading side end in fail,
 * which throws a decoding error naming the key or value; parseText reports its errors as parse
 * errors instead.
 */
#include "support/StrictJSON.h"

#include "support/Error.h"
#include "support/ISO8601.h"

#include <cmath>
#include <limits>

namespace quillbrook::strictjson {

// Declared noreturn in the header, which is why the readers below can end in a call to it without
// returning a value.
void fail(std::string detail) { throw Error(errors::jsonDecoding, std::move(detail)); }

namespace {

std::string where(std::string_view what) { return std::string(what); }

} // namespace

void requireObject(const nlohmann::json& v, std::string_view what) {
  if (!v.is_object())
    fail(where(what) + " is not an object");
}

void requireArray(const nlohmann::json& v, std::string_view what) {
  if (!v.is_array())
    fail(where(what) + " is not an array");
}

// A key that is present with null counts as found here, so the type check that follows is what
// refuses it. The reference points into object and is valid only while that tree is alive and
// unchanged.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object())
    fail("expected an object holding \"" + std::string(key) + "\"");
  auto it = object.find(key);
  if (it == object.end())
    fail("missing key \"" + std::string(key) + "\"");
  return *it;
}

// Only a missing key or a null gives nullptr; a parent that is not an object still throws. The
// pointer refers into object.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object())
    fail("expected an object holding \"" + std::string(key) + "\"");
  auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return nullptr;
  return &*it;
}

int64_t asInt64(const nlohmann::json& v, std::string_view what) {
  // is_number_integer is also true for unsigned values, so they are excluded here and range
  // checked below. nlohmann's parser stores non-negative integers as unsigned, so 200 takes the
  // second branch and -200 this one.
  if (v.is_number_integer() && !v.is_number_unsigned())
    return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(u);
    fail(where(what) + " is out of the 64-bit integer range");
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole values only; 2^63 itself does not fit.
    if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<int64_t>(d);
    fail(where(what) + " is not a whole number");
  }
  fail(where(what) + " is not an integer");
}

// Integers beyond 2^53 in magnitude may be rounded to the nearest double.
double asDouble(const nlohmann::json& v, std::string_view what) {
  if (v.is_number_float())
    return v.get<double>();
  if (v.is_number_unsigned())
    return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer())
    return static_cast<double>(v.get<int64_t>());
  fail(where(what) + " is not a number");
}

bool asBool(const nlohmann::json& v, std::string_view what) {
  if (!v.is_boolean())
    fail(where(what) + " is not a boolean");
  return v.get<bool>();
}

// Returns a reference to the string inside v, not a copy, so v must outlive its use.
const std::string& asString(const nlohmann::json& v, std::string_view what) {
  if (!v.is_string())
    fail(where(what) + " is not a string");
  return v.get_ref<const std::string&>();
}

Timestamp asTimestamp(const nlohmann::json& v, std::string_view what) {
  const std::string& text = asString(v, what);
  auto t = iso8601::parse(text);
  if (!t)
    fail(where(what) + " is not an ISO-8601 date: " + text);
  return *t;
}

// The key does two jobs in these readers: it finds the member and names it in the error message.
int64_t readInt64(const nlohmann::json& object, std::string_view key) { return asInt64(member(object, key), key); }
double readDouble(const nlohmann::json& object, std::string_view key) { return asDouble(member(object, key), key); }
bool readBool(const nlohmann::json& object, std::string_view key) { return asBool(member(object, key), key); }
std::string readString(const nlohmann::json& object, std::string_view key) {
  return asString(member(object, key), key);
}
Timestamp readTimestamp(const nlohmann::json& object, std::string_view key) {
  return asTimestamp(member(object, key), key);
}

std::optional<int64_t> readOptionalInt64(const nlohmann::json& object, std::string_view key) {
  if (const auto* v = optionalMember(object, key))
    return asInt64(*v, key);
  return std::nullopt;
}

std::optional<double> readOptionalDouble(const nlohmann::json& object, std::string_view key) {
  if (const auto* v = optionalMember(object, key))
    return asDouble(*v, key);
  return std::nullopt;
}

std::optional<std::string> readOptionalString(const nlohmann::json& object, std::string_view key) {
  if (const auto* v = optionalMember(object, key))
    return asString(*v, key);
  return std::nullopt;
}

nlohmann::json finiteNumber(double v) {
  if (!std::isfinite(v))
    throw Error(errors::jsonEncoding, "a number is not finite");
  return v;
}

nlohmann::json timestampText(Timestamp t) { return iso8601::format(t); }

nlohmann::json parseText(std::string_view text) {
  try {
    // Bounded nesting keeps later recursive walks (dump, conversion) off the stack limit.
    auto limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      // The outermost value reports depth 0, so a value inside 1100 open containers reports 1100
      // and is refused. The callback also runs when a container opens, so parsing stops before
      // going deeper.
      if (depth >= kMaxStoredDepth) // depth counts from 0
        throw Error(errors::jsonParse, "nesting deeper than " + std::to_string(kMaxStoredDepth) + " levels");
      // Returning false would drop the value from the tree.
      return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
  } catch (const nlohmann::json::exception& e) {
    throw Error(errors::jsonParse, e.what());
  }
}

std::string dumpCompact(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpPretty(const nlohmann::json& v) {
  return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quillbrook::strictjson
