// Stored and exported records are read back from files anyone can edit:
// decoding must fail cleanly, and a decoded prompt's untrusted offsets must
// be safe to use.

#include "analysis/PrefixDiffEngine.h"
#include "analysis/TraceRecord.h"
#include "support/Error.h"
#include "support/StrictJSON.h"

#include <cstdint>
#include <string_view>

using namespace quillbrook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json json;
  try {
    json = strictjson::parseText(text);
  } catch (const Error&) {
    return 0;
  }
  try {
    const TraceRecord record = traceRecordFromJSON(json);
    if (record.canonicalPrompt) {
      const CanonicalPrompt& p = *record.canonicalPrompt;
      const int64_t n = static_cast<int64_t>(p.canonicalBytes.size());
      for (int64_t offset : {int64_t(-1), int64_t(0), n - 1, n, record.diff.firstDivergentByteOffset.value_or(0)})
        (void)p.jsonPath(offset);
      (void)PrefixDiffEngine::diagnose(&p, p, record.usage);
      (void)PrefixDiffEngine::extractUTF8Snippet(p.canonicalBytes, record.diff.firstDivergentByteOffset.value_or(0),
                                                 record.diff.sharedPrefixBytes);
    }
    (void)strictjson::dumpCompact(toJSON(record));
  } catch (const Error&) {
  }
  try {
    (void)strictjson::dumpCompact(toJSON(canonicalPromptFromJSON(json)));
  } catch (const Error&) {
  }
  return 0;
}
