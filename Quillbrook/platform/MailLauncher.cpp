/*
 * Opens mail links through the desktop, after a check that a handler exists. The check blocks the
 * caller while xdg-mime runs; macOS and Windows skip it.
 */
#include "MailLauncher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace quillbrook {
namespace {

bool hasRegisteredMailHandler() {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
  return true;
#else
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty())
    return false;
  QProcess query;
  query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
  if (!query.waitForFinished(3000)) {
    // The second wait lets the killed process end before QProcess is destroyed.
    query.kill();
    query.waitForFinished(1000);
    return false;
  }
  // A normal exit with empty output means no handler is registered.
  return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
         !query.readAllStandardOutput().trimmed().isEmpty();
#endif
}

class DesktopMailLauncher final : public MailLauncher {
public:
  bool open(const QUrl& mailto) override { return hasRegisteredMailHandler() && QDesktopServices::openUrl(mailto); }
};

} // namespace

MailLauncher& MailLauncher::system() {
  static DesktopMailLauncher launcher;
  return launcher;
}

} // namespace quillbrook
