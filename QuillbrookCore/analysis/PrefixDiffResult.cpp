/*
 * Compares diff results and converts them to and from JSON. The writer leaves out absent optional
 * fields, and the reader goes through the strictjson helpers key by key, so the key strings in
 * both directions must stay identical. A field added to the struct needs a line in equality,
 * writer and reader, or it is silently lost in one of them.
 */
#include "analysis/PrefixDiffResult.h"

#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

namespace quillbrook {
namespace {

// An absent value differs from a present one, even a present empty string. After the first test
// both sides have the same presence, so checking `a` alone is enough before dereferencing both.
bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value())
    return false;
  return !a || text::equal(*a, *b);
}

} // namespace

bool operator==(const PrefixDiffResult& a, const PrefixDiffResult& b) {
  return a.rootCause == b.rootCause && a.firstDivergentByteOffset == b.firstDivergentByteOffset &&
         optionalTextEqual(a.divergentJsonPath, b.divergentJsonPath) &&
         optionalTextEqual(a.beforeSnippet, b.beforeSnippet) && optionalTextEqual(a.afterSnippet, b.afterSnippet) &&
         a.sharedPrefixBytes == b.sharedPrefixBytes && a.previousBytesCount == b.previousBytesCount &&
         a.currentBytesCount == b.currentBytesCount && a.expectedCacheableTokens == b.expectedCacheableTokens &&
         text::equal(a.fixSuggestion, b.fixSuggestion);
}

nlohmann::json toJSON(const PrefixDiffResult& r) {
  nlohmann::json j = nlohmann::json::object();
  j["rootCause"] = toJSON(r.rootCause);
  // The test is on the optional, not the number: a divergence at offset 0 is written, while no
  // divergence leaves the key out instead of writing null.
  if (r.firstDivergentByteOffset)
    j["firstDivergentByteOffset"] = *r.firstDivergentByteOffset;
  if (r.divergentJsonPath)
    j["divergentJsonPath"] = *r.divergentJsonPath;
  if (r.beforeSnippet)
    j["beforeSnippet"] = *r.beforeSnippet;
  if (r.afterSnippet)
    j["afterSnippet"] = *r.afterSnippet;
  j["sharedPrefixBytes"] = r.sharedPrefixBytes;
  j["previousBytesCount"] = r.previousBytesCount;
  j["currentBytesCount"] = r.currentBytesCount;
  j["expectedCacheableTokens"] = r.expectedCacheableTokens;
  j["fixSuggestion"] = r.fixSuggestion;
  return j;
}

PrefixDiffResult prefixDiffResultFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "diff result");
  PrefixDiffResult r;
  // An unknown cause name throws here, so no partly filled result is returned.
  r.rootCause = rootCauseFromJSON(strictjson::member(json, "rootCause"));
  r.firstDivergentByteOffset = strictjson::readOptionalInt64(json, "firstDivergentByteOffset");
  r.divergentJsonPath = strictjson::readOptionalString(json, "divergentJsonPath");
  r.beforeSnippet = strictjson::readOptionalString(json, "beforeSnippet");
  r.afterSnippet = strictjson::readOptionalString(json, "afterSnippet");
  r.sharedPrefixBytes = strictjson::readInt64(json, "sharedPrefixBytes");
  r.previousBytesCount = strictjson::readInt64(json, "previousBytesCount");
  r.currentBytesCount = strictjson::readInt64(json, "currentBytesCount");
  r.expectedCacheableTokens = strictjson::readInt64(json, "expectedCacheableTokens");
  r.fixSuggestion = strictjson::readString(json, "fixSuggestion");
  return r;
}

} // namespace quillbrook
