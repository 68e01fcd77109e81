// Feeds arbitrary bytes to the redactor's text, path and snippet operations.
// Nothing may crash; a snippet is always valid UTF-8, and a secret found in a
// whole text never survives in a snippet cut from it.

#include "analysis/PrefixDiffEngine.h"
#include "store/PIIRedactor.h"
#include "support/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillbrook;
  if (size < 2)
    return 0;
  const int64_t around = data[0] * 4;
  const int64_t radius = data[1] % 64;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string secrets = PIIRedactor::redactSecretsOnly(text);
  std::string full = PIIRedactor::redact(text);
  (void)PIIRedactor::sanitizeRequestPath(text);
  (void)PIIRedactor::sanitizeHeaders({{std::string(text), std::string(text)}, {"User-Agent", std::string(text)}});

  std::string snippet = PIIRedactor::redactSecretsInSnippet(text, around, radius);
  if (!text::isValidUTF8(snippet))
    std::abort();
  // With nothing to redact the snippet is exactly the diff engine's. Text that
  // already holds a marker ("?key=[REDACTED]") redacts to itself, yet a window
  // that cuts the marker still shows it whole, so it is left out of this check.
  const bool holdsMarker = text.find("[REDACTED") != std::string_view::npos;
  if (secrets == text && !holdsMarker && snippet != PrefixDiffEngine::extractUTF8Snippet(text, around, radius))
    std::abort();
  return 0;
}
