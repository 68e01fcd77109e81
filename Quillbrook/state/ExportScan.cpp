/*
 * Counts what the redactor would still find in a bundle after it is written. The file is parsed as
 * JSON, each string in the tree is run through PIIRedactor::redact again, and the new placeholders
 * in the output are added up in one shared Findings. Input that cannot be opened or parsed comes
 * back as not readable, so callers must test that flag before relying on the zeros.
 */
#include "ExportScan.h"

#include "store/PIIRedactor.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace quillbrook::ExportScan {
namespace {

// The marks must match the redactor's placeholders letter for letter; one missing here goes
// uncounted. The closing bracket keeps them apart, so [REDACTED] is not found inside
// [REDACTED_TOKEN].
constexpr std::array<std::string_view, 12> kSecretMarks = {"[REDACTED_ANTHROPIC_KEY]",
                                                           "[REDACTED_OPENROUTER_KEY]",
                                                           "[REDACTED_API_KEY]",
                                                           "[REDACTED_GOOGLE_KEY]",
                                                           "[REDACTED_JWT]",
                                                           "[REDACTED_TOKEN]",
                                                           "[REDACTED]",
                                                           "[REDACTED_AWS_KEY]",
                                                           "[REDACTED_AWS_SECRET]",
                                                           "[REDACTED_GITHUB_TOKEN]",
                                                           "[REDACTED_SLACK_TOKEN]",
                                                           "[REDACTED_PRIVATE_KEY]"};
constexpr std::array<std::string_view, 3> kPersonalMarks = {"[REDACTED_EMAIL]", "[REDACTED_PHONE]", "[REDACTED_CARD]"};

// Resumes after the whole mark, so matches do not overlap. The mark must not be empty, or the
// search would not advance.
int64_t occurrences(std::string_view text, std::string_view mark) {
  int64_t n = 0;
  for (size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + mark.size()))
    ++n;
  return n;
}

// A detector's finding shows as one more placeholder after redaction; the
// replacements never match again, so the difference counts findings.
void scanString(const std::string& text, Findings& findings) {
  if (text.empty())
    return;
  const std::string redacted = PIIRedactor::redact(text);
  if (redacted == text)
    return;
  for (std::string_view mark : kSecretMarks)
    findings.apiKeys += occurrences(redacted, mark) - occurrences(text, mark);
  // A string with one [REDACTED_EMAIL] already in it and one raw address gives 2 - 1 = 1 finding;
  // the old placeholder is not counted.
  for (std::string_view mark : kPersonalMarks)
    findings.pii += occurrences(redacted, mark) - occurrences(text, mark);
}

void walk(const nlohmann::json& value, Findings& findings) {
  if (value.is_string()) {
    scanString(value.get_ref<const std::string&>(), findings);
  } else if (value.is_object()) {
    // Keys are text in the file too, so they are scanned like values.
    for (const auto& [key, member] : value.items()) {
      scanString(key, findings);
      walk(member, findings);
    }
  } else if (value.is_array()) {
    for (const auto& element : value)
      walk(element, findings);
  }
}

} // namespace

Findings scanBundleText(std::string_view json) {
  Findings findings;
  // The last argument turns parse exceptions off; bad input, an empty file included, gives a
  // discarded value.
  const auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (parsed.is_discarded()) {
    findings.readable = false;
    return findings;
  }
  walk(parsed, findings);
  return findings;
}

Findings scanBundleFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {0, 0, false};
  const QByteArray bytes = file.readAll();
  return scanBundleText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QString summaryText(int64_t traceCount, const QString& fileName, const Findings& findings) {
  return QStringLiteral("Exported ") + QString::number(traceCount) + QStringLiteral(" redacted traces to ") + fileName +
         QStringLiteral(" \u00B7 ") + QString::number(findings.apiKeys) + QStringLiteral(" API keys \u00B7 ") +
         QString::number(findings.pii) + QStringLiteral(" PII");
}

} // namespace quillbrook::ExportScan
