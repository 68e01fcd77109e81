#pragma once

// Construction of parsed and decoded JSON values: the one place that applies
// the frozen number rule and the sort-and-last-key-wins rule for objects.
// Used by the body parser and by decoding; other code builds values through
// the public JSONValue factories.

#include "analysis/JSONValue.h"

#include <cstdint>
#include <string_view>

namespace quillbrook {

class JSONValueBuilder {
public:
  // Pairs sorted by key (stable); the last pair of each key is kept.
  // `depth` is the container depth of the result (1 + deepest child).
  static JSONValue object(JSONValue::Object pairs, int depth);
  static JSONValue array(JSONValue::Array elements, int depth);
  // Pairs already in key order with one pair per key.
  static JSONValue sortedObject(JSONValue::Object pairs, int depth);
  // A JSON number token with a fraction or exponent (or too big for int64):
  // integer when whole and below 1e16 in magnitude, else number.
  static JSONValue number(double d);
  // Integer up to INT64_MAX, number beyond.
  static JSONValue unsignedInteger(uint64_t u);

  // simdjson DOM, with nlohmann as the fallback for bodies simdjson refuses
  // but the platform accepts (integers beyond 64 bits). Throws
  // Error(errors::jsonParse).
  static JSONValue parse(std::string_view bytes);
};

} // namespace quillbrook
