#pragma once

// The export document: schema version, export time, summary and traces. Its
// file form is pretty-printed JSON with sorted keys and whole-second ISO-8601
// dates, written atomically.

#include "analysis/TraceRecord.h"
#include "store/TraceSummary.h"
#include "support/Error.h"
#include "support/Timestamp.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

struct DiagnosticBundle {
  int64_t schemaVersion = 1;
  Timestamp exportedAt{};
  TraceSummary summary;
  std::vector<TraceRecord> traces;

  friend bool operator==(const DiagnosticBundle&, const DiagnosticBundle&) = default;
};

namespace errors {
inline constexpr ErrorKind bundleWrite{"store.bundleWrite", "Bundle write failed: "};
} // namespace errors

// Throws Error(errors::jsonEncoding) when a double is not finite.
nlohmann::json toJSON(const DiagnosticBundle& bundle);
// Every key required; throws Error(errors::jsonDecoding).
DiagnosticBundle diagnosticBundleFromJSON(const nlohmann::json& json);

// The bundle file's text.
std::string encodeBundleFile(const DiagnosticBundle& bundle);

// Writes `bytes` to `target` through a temporary file in the same folder that
// then replaces the target, so a reader never sees half a file and a failed
// write leaves the old file in place. The folder is created with its
// intermediates (a failure there is the file system's error). Any other failure
// throws Error(errors::bundleWrite); the temporary file is removed.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// encodeBundleFile + writeFileAtomically.
void writeBundleFile(const DiagnosticBundle& bundle, const std::filesystem::path& target);

} // namespace quillbrook
