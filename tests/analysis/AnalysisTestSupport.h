/*
 * Lets tests write JSON bodies and segments as nested literals, so that expected bytes can be read
 * next to the input.
 */
#pragma once

// Small builders shared by the analysis tests.

#include "analysis/CanonicalSegment.h"
#include "analysis/JSONValue.h"
#include "analysis/SegmentRole.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace quillbrook::testing {

// Keeps pairs in the given order, repeated keys included, which tests of key sorting and
// duplicates depend on.
inline JSONValue obj(std::initializer_list<std::pair<std::string, JSONValue>> pairs) {
  JSONValue::Object members;
  for (const auto& [k, v] : pairs)
    members.push_back({k, v});
  return JSONValue::object(std::move(members));
}

inline JSONValue arr(std::initializer_list<JSONValue> elements) { return JSONValue::array(JSONValue::Array(elements)); }
inline JSONValue str(std::string s) { return JSONValue::string(std::move(s)); }

inline CanonicalSegment segment(SegmentRole role, std::string path, JSONValue value) {
  CanonicalSegment s;
  s.role = role;
  s.jsonPath = std::move(path);
  s.value = std::move(value);
  return s;
}

} // namespace quillbrook::testing
