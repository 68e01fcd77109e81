#include "analysis/StoredJSONText.h"

#include "support/ISO8601.h"
#include "support/JSONText.h"

#include <algorithm>
#include <vector>

namespace quillbrook {
namespace {

using jsontext::appendBool;
using jsontext::appendInteger;
using jsontext::appendKey;
using jsontext::appendString;

void appendObject(std::string& out, const JSONValue::Object& pairs) {
  out += '{';
  bool sorted = true;
  for (size_t i = 1; i < pairs.size() && sorted; ++i)
    sorted = std::string_view(pairs[i - 1].key) < std::string_view(pairs[i].key);
  if (sorted) {
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i)
        out += ',';
      appendKey(out, pairs[i].key);
      appendStoredJSONText(out, pairs[i].value);
    }
  } else {
    // Values built by code: sorted keys, and a repeated key keeps its later pair.
    std::vector<const JSONValue::Member*> order;
    order.reserve(pairs.size());
    for (const auto& m : pairs)
      order.push_back(&m);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return std::string_view(a->key) < std::string_view(b->key); });
    bool first = true;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1]->key == order[i]->key)
        continue;
      if (!first)
        out += ',';
      first = false;
      appendKey(out, order[i]->key);
      appendStoredJSONText(out, order[i]->value);
    }
  }
  out += '}';
}

void appendSegment(std::string& out, const CanonicalSegment& s) {
  out += '{';
  if (s.cacheTTL) {
    appendKey(out, "cacheTTL");
    appendString(out, *s.cacheTTL);
    out += ',';
  }
  appendKey(out, "estimatedTokens");
  appendInteger(out, s.estimatedTokens);
  out += ',';
  appendKey(out, "hasCacheControl");
  appendBool(out, s.hasCacheControl);
  out += ',';
  appendKey(out, "jsonPath");
  appendString(out, s.jsonPath);
  out += ',';
  appendKey(out, "role");
  appendString(out, s.role.rawValue());
  out += ',';
  if (s.subRole) {
    appendKey(out, "subRole");
    appendString(out, *s.subRole);
    out += ',';
  }
  appendKey(out, "value");
  appendStoredJSONText(out, s.value);
  out += '}';
}

void appendBreakpoint(std::string& out, const CacheBreakpoint& b) {
  out += '{';
  appendKey(out, "path");
  appendString(out, b.path);
  out += ',';
  if (b.ttl) {
    appendKey(out, "ttl");
    appendString(out, *b.ttl);
    out += ',';
  }
  appendKey(out, "type");
  appendString(out, b.type);
  out += '}';
}

void appendSpan(std::string& out, const BytePathSpan& s) {
  out += '{';
  appendKey(out, "endOffset");
  appendInteger(out, s.endOffset);
  out += ',';
  appendKey(out, "jsonPath");
  appendString(out, s.jsonPath);
  out += ',';
  appendKey(out, "role");
  appendString(out, s.role.rawValue());
  out += ',';
  appendKey(out, "startOffset");
  appendInteger(out, s.startOffset);
  out += '}';
}

} // namespace

void appendStoredJSONText(std::string& out, const JSONValue& value) {
  switch (value.kind()) {
  case JSONValue::Kind::object:
    appendObject(out, *value.objectPairs());
    return;
  case JSONValue::Kind::array: {
    out += '[';
    bool first = true;
    for (const auto& e : *value.arrayValue()) {
      if (!first)
        out += ',';
      first = false;
      appendStoredJSONText(out, e);
    }
    out += ']';
    return;
  }
  case JSONValue::Kind::string:
    appendString(out, *value.stringValue());
    return;
  case JSONValue::Kind::integer:
    appendInteger(out, *value.integerValue());
    return;
  case JSONValue::Kind::number:
    jsontext::appendNumber(out, *value.numberValue());
    return;
  case JSONValue::Kind::boolean:
    appendBool(out, *value.boolValue());
    return;
  case JSONValue::Kind::null:
    out += "null";
    return;
  }
}

void appendStoredJSONText(std::string& out, const CanonicalPrompt& prompt) {
  out += '{';
  appendKey(out, "cacheBreakpoints");
  out += '[';
  for (size_t i = 0; i < prompt.cacheBreakpoints.size(); ++i) {
    if (i)
      out += ',';
    appendBreakpoint(out, prompt.cacheBreakpoints[i]);
  }
  out += "],";
  appendKey(out, "canonicalBytes");
  jsontext::appendBase64String(out, prompt.canonicalBytes);
  out += ',';
  appendKey(out, "estimatedTokens");
  appendInteger(out, prompt.estimatedTokens);
  out += ',';
  if (prompt.historyHeldByProvider) {
    appendKey(out, "historyHeldByProvider");
    appendBool(out, true);
    out += ',';
  }
  appendKey(out, "model");
  appendString(out, prompt.model);
  out += ',';
  appendKey(out, "provider");
  appendString(out, prompt.provider.rawValue());
  out += ',';
  appendKey(out, "segments");
  out += '[';
  for (size_t i = 0; i < prompt.segments.size(); ++i) {
    if (i)
      out += ',';
    appendSegment(out, prompt.segments[i]);
  }
  out += "],";
  appendKey(out, "sessionKey");
  appendString(out, prompt.sessionKey);
  out += ',';
  appendKey(out, "spans");
  out += '[';
  for (size_t i = 0; i < prompt.spans.size(); ++i) {
    if (i)
      out += ',';
    appendSpan(out, prompt.spans[i]);
  }
  out += "],";
  appendKey(out, "timestamp");
  appendString(out, iso8601::format(prompt.timestamp));
  out += '}';
}

std::string storedJSONText(const CanonicalPrompt& prompt) {
  std::string out;
  // Base64 of the bytes, plus the segment texts (about as long), plus keys and spans.
  out.reserve(prompt.canonicalBytes.size() / 3 * 4 + prompt.canonicalBytes.size() + prompt.spans.size() * 96 + 4096);
  appendStoredJSONText(out, prompt);
  return out;
}

} // namespace quillbrook
