/*
 * Collects the app version, operating system and CPU architecture that can accompany a feedback
 * message. current() reads the running application and system and hands the values to make(),
 * which fills in missing version parts and formats them. The result is a plain value, so later
 * changes to the application object don't affect it.
 */
#include "FeedbackDiagnostics.h"

#include <QCoreApplication>
#include <QOperatingSystemVersion>
#include <QSysInfo>
#include <QVariant>

namespace quillbrook {

QString FeedbackDiagnostics::summaryLine() const {
  const QString sep = QStringLiteral(" \u00B7 ");
  return QStringLiteral("Quillbrook ") + appVersion + sep + osVersion + sep + arch;
}

FeedbackDiagnostics FeedbackDiagnostics::make(const std::optional<QString>& shortVersion,
                                              const std::optional<QString>& buildNumber, const QString& osVersion,
                                              const QString& arch) {
  const QString version = shortVersion.value_or(QStringLiteral("1.0.0"));
  const QString build = buildNumber.value_or(QStringLiteral("1"));
  // "2.1" and "57" give "2.1 (57)"; with both missing the result is "1.0.0 (1)".
  return {version + QStringLiteral(" (") + build + QStringLiteral(")"), osVersion, arch};
}

QString FeedbackDiagnostics::buildArchitecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return QStringLiteral("x86_64");
#elif defined(__aarch64__) || defined(_M_ARM64)
  return QStringLiteral("arm64");
#elif defined(__i386__) || defined(_M_IX86)
  return QStringLiteral("i386");
#elif defined(__arm__)
  return QStringLiteral("arm");
#elif defined(__riscv)
  return QStringLiteral("riscv64");
#else
  // For compilers that match none of the macros above, Qt's name for the build architecture is
  // used, so the text is not empty on an unlisted CPU.
  return QSysInfo::buildCpuArchitecture();
#endif
}

QString FeedbackDiagnostics::currentOSVersion() {
  const QOperatingSystemVersion os = QOperatingSystemVersion::current();
  if (os.type() == QOperatingSystemVersion::MacOS) {
    // QOperatingSystemVersion uses a negative number for an unknown part; it is shown as 0, so
    // 14.5 with no micro version reads "macOS 14.5.0".
    const auto part = [](int n) { return QString::number(n < 0 ? 0 : n); };
    return QStringLiteral("macOS ") + part(os.majorVersion()) + u'.' + part(os.minorVersion()) + u'.' +
           part(os.microVersion());
  }
  QString name = QSysInfo::prettyProductName();
  const QString kernel = QSysInfo::kernelVersion();
  // The kernel release is added only if the product name doesn't already contain it, which avoids
  // showing it twice.
  if (!kernel.isEmpty() && !name.contains(kernel))
    name += QStringLiteral(", ") + QSysInfo::kernelType() + u' ' + kernel;
  return name;
}

FeedbackDiagnostics FeedbackDiagnostics::current() {
  // The application version is set by the entry point; the build number is an
  // optional dynamic property "buildNumber" on the application object.
  std::optional<QString> shortVersion;
  std::optional<QString> build;
  if (QCoreApplication* app = QCoreApplication::instance()) {
    const QString v = QCoreApplication::applicationVersion();
    if (!v.isEmpty())
      shortVersion = v;
    const QVariant b = app->property("buildNumber");
    // Only a non-empty QString counts. A build number stored as an int is ignored, and make() then
    // uses "1".
    if (b.typeId() == QMetaType::QString && !b.toString().isEmpty())
      build = b.toString();
  }
  return make(shortVersion, build, currentOSVersion(), buildArchitecture());
}

} // namespace quillbrook
