/*
 * Checks how feedback diagnostics are built from optional version strings plus system strings, and
 * how the parts join into one summary line. With no version given, "1.0.0" and build "1" stand in;
 * given "2.1" and "57", the result is "2.1 (57)".
 */
#include "feedback/FeedbackDiagnostics.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(FeedbackDiagnostics, FallbacksAndSummaryLine) {
  const auto d =
      FeedbackDiagnostics::make(std::nullopt, std::nullopt, QStringLiteral("macOS 14.0.0"), QStringLiteral("x86_64"));
  EXPECT_EQ(d.appVersion, QStringLiteral("1.0.0 (1)"));
  EXPECT_EQ(d.summaryLine(), QStringLiteral("Quillbrook 1.0.0 (1) \u00B7 macOS 14.0.0 \u00B7 x86_64"));
  EXPECT_EQ(FeedbackDiagnostics::make(QStringLiteral("2.1"), QStringLiteral("57"), {}, {}).appVersion,
            QStringLiteral("2.1 (57)"));
  // The diagnostics name the system they run on, never a fixed product.
  const auto current = FeedbackDiagnostics::current();
  // Runs on the real host, so the value is checked for being filled, not for its exact text.
  EXPECT_FALSE(current.osVersion.isEmpty());
#if !defined(Q_OS_MACOS)
  EXPECT_FALSE(current.osVersion.startsWith(QStringLiteral("macOS")));
#endif
#if defined(__x86_64__)
  EXPECT_EQ(current.arch, QStringLiteral("x86_64"));
#endif
}

} // namespace
} // namespace quillbrook
