#pragma once

// Reads traces for offline analysis from a trace database, a diagnostic
// bundle, a JSON array of traces, or a JSONL file whose lines are trace
// records or recorded requests ("cassettes"). Cassettes are analysed as the
// proxy would: canonical prompt, previous turn of the session, diff, cost.

#include "analysis/TraceRecord.h"
#include "support/Error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbrook {

namespace errors {
inline constexpr ErrorKind traceFileNotFound{"loader.fileNotFound", "Trace input file not found: "};
inline constexpr ErrorKind unsupportedTraceFormat{"loader.unsupportedFormat", "Unsupported trace format: "};
inline constexpr ErrorKind malformedJSONL{"loader.malformedJSONL", "Malformed JSONL at line "};
inline constexpr ErrorKind traceFileRead{"loader.readFailed", "Trace input file cannot be read: "};
} // namespace errors

class TraceLoadError : public Error {
public:
  enum class Kind { fileNotFound, unsupportedFormat, malformedJSONL };

  static TraceLoadError fileNotFound(std::string path);
  static TraceLoadError unsupportedFormat(std::string detail);
  // "Malformed JSONL at line " + line + ": " + reason
  static TraceLoadError malformedJSONL(int64_t line, std::string reason);

  Kind kind() const noexcept { return kind_; }
  int64_t line() const noexcept { return line_; }
  const std::string& reason() const noexcept { return reason_; }

private:
  TraceLoadError(Kind kind, ErrorKind errorKind, std::string detail);
  Kind kind_;
  int64_t line_ = 0;
  std::string reason_;
};

namespace TraceLoader {

// Throws TraceLoadError, the store's TraceStoreError for a database input
// (which is opened read-only and never written), and Error(errors::traceFileRead).
std::vector<TraceRecord> load(const std::filesystem::path& url);

} // namespace TraceLoader
} // namespace quillbrook
