/*
 * Compares trace records and converts them to and from JSON. Writer and reader name the same keys
 * by hand, so a key renamed or added in one must be changed in the other, and a new field belongs
 * in the comparison too. Nested values go through their own converters. The reader fills a local
 * record and returns it at the end, so a throw midway leaves the caller with no half-read record.
 */
#include "analysis/TraceRecord.h"

#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

namespace quillbrook {

bool operator==(const TraceRecord& a, const TraceRecord& b) {
  // The times are compared as plain doubles, so a record whose latency is NaN differs even from
  // itself.
  if (!(a.id == b.id && a.timestamp == b.timestamp && a.provider == b.provider && text::equal(a.model, b.model) &&
        text::equal(a.sessionKey, b.sessionKey) && text::equal(a.httpMethod, b.httpMethod) &&
        text::equal(a.requestPath, b.requestPath) && a.statusCode == b.statusCode && a.isStreaming == b.isStreaming &&
        a.ttftMs == b.ttftMs && a.latencyMs == b.latencyMs && a.usage == b.usage && a.cost == b.cost &&
        a.diff == b.diff))
    return false;
  // Must come before the content check, which is skipped when only b has a prompt and would
  // dereference null when only a has one.
  if (static_cast<bool>(a.canonicalPrompt) != static_cast<bool>(b.canonicalPrompt))
    return false;
  // Records that share one prompt object skip the comparison of its content.
  if (a.canonicalPrompt && a.canonicalPrompt != b.canonicalPrompt && !(*a.canonicalPrompt == *b.canonicalPrompt))
    return false;
  // The loop below tests only a's iterator for the end; equal sizes keep b's from running past its
  // own.
  if (a.sanitizedHeaders.size() != b.sanitizedHeaders.size())
    return false;
  // Both maps iterate in key order, so equal maps line up pair by pair: names {a, b} against {a,
  // c} differ at the second step.
  for (auto ia = a.sanitizedHeaders.begin(), ib = b.sanitizedHeaders.begin(); ia != a.sanitizedHeaders.end();
       ++ia, ++ib)
    if (!text::equal(ia->first, ib->first) || !text::equal(ia->second, ib->second))
      return false;
  return true;
}

nlohmann::json toJSON(const TraceRecord& r) {
  nlohmann::json j = nlohmann::json::object();
  j["id"] = r.id.uuidString();
  j["timestamp"] = strictjson::timestampText(r.timestamp);
  j["provider"] = toJSON(r.provider);
  j["model"] = r.model;
  j["sessionKey"] = r.sessionKey;
  j["httpMethod"] = r.httpMethod;
  j["requestPath"] = r.requestPath;
  j["statusCode"] = r.statusCode;
  j["isStreaming"] = r.isStreaming;
  // Tests for presence, not value: a time of 0 is still written.
  if (r.ttftMs)
    j["ttftMs"] = strictjson::finiteNumber(*r.ttftMs);
  j["latencyMs"] = strictjson::finiteNumber(r.latencyMs);
  j["usage"] = toJSON(r.usage);
  j["cost"] = toJSON(r.cost);
  j["diff"] = toJSON(r.diff);
  if (r.canonicalPrompt)
    j["canonicalPrompt"] = toJSON(*r.canonicalPrompt);
  // Starts as an object so that a record without headers writes {} and not null; the reader
  // requires an object here.
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : r.sanitizedHeaders)
    headers[name] = value;
  j["sanitizedHeaders"] = std::move(headers);
  return j;
}

TraceRecord traceRecordFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "trace record");
  TraceRecord r;
  const std::string idText = strictjson::readString(json, "id");
  auto id = UUID::parse(idText);
  if (!id)
    strictjson::fail("id is not a UUID: " + idText);
  r.id = *id;
  r.timestamp = strictjson::readTimestamp(json, "timestamp");
  r.provider = providerKindFromJSON(strictjson::member(json, "provider"));
  r.model = strictjson::readString(json, "model");
  r.sessionKey = strictjson::readString(json, "sessionKey");
  r.httpMethod = strictjson::readString(json, "httpMethod");
  r.requestPath = strictjson::readString(json, "requestPath");
  r.statusCode = strictjson::readInt64(json, "statusCode");
  r.isStreaming = strictjson::readBool(json, "isStreaming");
  r.ttftMs = strictjson::readOptionalDouble(json, "ttftMs");
  r.latencyMs = strictjson::readDouble(json, "latencyMs");
  r.usage = tokenUsageFromJSON(strictjson::member(json, "usage"));
  r.cost = costBreakdownFromJSON(strictjson::member(json, "cost"));
  r.diff = prefixDiffResultFromJSON(strictjson::member(json, "diff"));
  // Decoding builds a new prompt object, so a record read back matches its source by content, not
  // by pointer.
  if (const auto* prompt = strictjson::optionalMember(json, "canonicalPrompt"))
    r.canonicalPrompt = std::make_shared<const CanonicalPrompt>(canonicalPromptFromJSON(*prompt));
  const auto& headers = strictjson::member(json, "sanitizedHeaders");
  strictjson::requireObject(headers, "sanitizedHeaders");
  for (auto it = headers.begin(); it != headers.end(); ++it)
    r.sanitizedHeaders[it.key()] = strictjson::asString(it.value(), "header value");
  return r;
}

} // namespace quillbrook
