#pragma once

// Shared by the view and feedback tests: one QApplication for the whole test
// binary, on the offscreen platform, made on first use.

#include "feedback/FeedbackDiagnostics.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <cstdlib>

namespace quillbrook::testing {

inline QApplication& viewsTestApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
    return *existing;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Fixed diagnostics for the feedback payload and mail texts.
inline const FeedbackDiagnostics kDiagnostics{QStringLiteral("2.1 (57)"), QStringLiteral("macOS 14.5.0"),
                                              QStringLiteral("x86_64")};

// Runs the event loop until `done` holds or the generous limit passes.
template <class Pred>
bool waitUntil(Pred done, int limitMs = 10000) {
  return QTest::qWaitFor(done, limitMs);
}

// Runs the event loop until every reply `network` made is freed. The feedback
// client frees a reply right after handing out its outcome, so once none is
// left no outcome can still arrive.
inline bool repliesFreed(const QNetworkAccessManager& network, int limitMs = 10000) {
  return waitUntil([&] { return network.findChildren<QNetworkReply*>().isEmpty(); }, limitMs);
}

} // namespace quillbrook::testing
