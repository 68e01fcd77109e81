#pragma once

#include <QString>

#include <optional>

namespace quillbrook {

// The anonymous description of the running build and system that the user may
// attach to a feedback message.
struct FeedbackDiagnostics {
  QString appVersion; // "2.1 (57)"
  QString osVersion;  // the real operating system and its version
  QString arch;       // build-time architecture name, "x86_64" for x86-64

  // "Quillbrook " + appVersion + " · " + osVersion + " · " + arch
  QString summaryLine() const;

  // Missing version entries fall back to "1.0.0" and "1".
  static FeedbackDiagnostics make(const std::optional<QString>& shortVersion, const std::optional<QString>& buildNumber,
                                  const QString& osVersion, const QString& arch);

  // The running application and system; never fails.
  static FeedbackDiagnostics current();

  // Architecture name of this build, fixed at compile time.
  static QString buildArchitecture();

  // "macOS 14.5.0" on macOS; elsewhere the distribution's name with the kernel release.
  static QString currentOSVersion();

  friend bool operator==(const FeedbackDiagnostics&, const FeedbackDiagnostics&) = default;
};

} // namespace quillbrook
