#pragma once

// Measures what a written diagnostic bundle still holds: every JSON string
// of the file is run through the redactor's detectors and the findings counted.

#include <QString>

#include <cstdint>
#include <string_view>

namespace quillbrook::ExportScan {

struct Findings {
  int64_t apiKeys = 0; // keys, tokens, JWTs and secret parameters
  int64_t pii = 0;     // e-mail addresses and phone numbers
  bool readable = true;
  friend bool operator==(const Findings&, const Findings&) = default;
};

// `json` is the written file's text; numbers are not strings and are not scanned.
Findings scanBundleText(std::string_view json);
// Reads and scans the file at `path`; unreadable files give readable = false.
Findings scanBundleFile(const QString& path);

// "Exported 3 redacted traces to f.quillbrook.json · 0 API keys · 0 PII".
QString summaryText(int64_t traceCount, const QString& fileName, const Findings& findings);

} // namespace quillbrook::ExportScan
