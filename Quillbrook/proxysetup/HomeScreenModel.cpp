/*
 * Turns plain proxy and trace values into the strings, symbol names, colours and enable flags that
 * the home screen shows. The functions keep no state and do not call each other, so a caller can
 * use them in any order and must call again when an input changes. Shortcut text, credential
 * masking and the export command itself come from helpers outside this namespace; the rest is
 * assembled here.
 */
#include "HomeScreenModel.h"

#include "state/CommandTexts.h"
#include "state/UpstreamURLMasking.h"

namespace quillbrook::HomeScreenModel {

NamedColor statusDotColor(bool isProxyRunning, const ProxyHealthStatus& status) {
  if (!isProxyRunning)
    return NamedColor::secondary;
  // While the proxy runs, the checking and stopped kinds also give green: only a failed check
  // turns the dot orange, so it does not flicker each time a new check starts.
  return status.kind == ProxyHealthStatus::Kind::unreachable ? NamedColor::orange : NamedColor::green;
}

HealthLine healthLine(const ProxyHealthStatus& status, const QString& proxyHost, uint16_t effectivePort) {
  using Kind = ProxyHealthStatus::Kind;
  // The switch has no default label. The stopped kind breaks out to the final return, which also
  // gives the function a result for a value outside the listed kinds.
  switch (status.kind) {
  case Kind::healthy:
    return {QStringLiteral("Reachable \u00B7 HTTP 200 OK on 127.0.0.1:") + QString::number(status.port) +
                QStringLiteral(" (") + QString::number(status.latencyMs) + QStringLiteral(" ms)"),
            QStringLiteral("checkmark.circle.fill"), NamedColor::green, false};
  case Kind::unreachable:
    return {QStringLiteral("Health check failed: ") + status.reason, QStringLiteral("exclamationmark.triangle.fill"),
            NamedColor::orange, false};
  case Kind::checking:
    return {QStringLiteral("Checking http://") + proxyHost + u':' + QString::number(effectivePort) +
                QStringLiteral("/_quillbrook/health\u2026"),
            QString(), NamedColor::secondary, true};
  case Kind::stopped:
    break;
  }
  return {QStringLiteral("Start the proxy above to verify loopback health at /_quillbrook/health"),
          QStringLiteral("pause.circle"), NamedColor::secondary, false};
}

// The running flag chooses the action that a press would perform, so title, symbol, tint and
// tooltip change together. The transitioning flag only disables the button and turns on the
// spinner; the title keeps following running meanwhile.
StartStopButton startStopButton(bool running, bool transitioning, const QString& host, uint16_t port) {
  const QString address = host + u':' + QString::number(port);
  return {running ? QStringLiteral("Stop Proxy") : QStringLiteral("Start Proxy"),
          running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
          running ? NamedColor::red : NamedColor::green,
          (running ? QStringLiteral("Stop local proxy on ") : QStringLiteral("Start local proxy on ")) + address +
              QStringLiteral(" (") + CommandTexts::nativeText(CommandTexts::toggleProxyShortcut()) + u')',
          !transitioning,
          transitioning};
}

// A check in progress blocks another one, and a proxy that is not running has nothing to test.
bool testConnectionEnabled(bool running, const ProxyHealthStatus& status) {
  return running && status.kind != ProxyHealthStatus::Kind::checking;
}

QString testConnectionTooltip(const QString& host, uint16_t port) {
  return QStringLiteral("Send GET http://") + host + u':' + QString::number(port) +
         QStringLiteral("/_quillbrook/health to verify live proxy connectivity");
}

QString cardTitle(bool running) {
  return running ? QStringLiteral("Local Reverse Proxy Active") : QStringLiteral("Local Reverse Proxy Stopped");
}

QString addressText(const QString& host, uint16_t port) {
  return QStringLiteral("http://") + host + u':' + QString::number(port);
}

std::optional<QString> overrideCaption(int count) {
  if (count == 0)
    return std::nullopt;
  // The plural ending depends on exactly 1, since 0 has already returned above.
  return QStringLiteral("\u00B7 ") + QString::number(count) + QStringLiteral(" custom upstream") +
         (count == 1 ? QString() : QStringLiteral("s"));
}

QString openTracesTitle(int64_t count) { return QStringLiteral("Open Traces (") + QString::number(count) + u')'; }

QString traceCountText(int64_t count) { return QString::number(count) + QStringLiteral(" traces"); }

QString copyAllTooltip(uint16_t port) {
  return QStringLiteral("Copy all 4 provider export commands using port ") + QString::number(port);
}

CommandRow commandRow(ProxyEnvPreset preset, const QString& host, uint16_t port, bool isOverridden,
                      const QString& upstreamDisplay, const std::optional<ProxyEnvPreset>& lastCopied) {
  // Masking happens before either indicator text is built, so the custom and the default form both
  // show the masked URL.
  const QString shown = UpstreamURLMasking::masked(upstreamDisplay);
  const QString line = command(preset, host, port);
  // At most one preset is remembered as copied, so among rows with different presets only the
  // matching one is marked. An empty lastCopied marks none, and has_value() must be tested before
  // the dereference.
  const bool marked = lastCopied.has_value() && *lastCopied == preset;
  return {isOverridden ? QStringLiteral("Custom Upstream: ") + shown : QStringLiteral("\u2192 ") + shown,
          isOverridden ? NamedColor::orange : NamedColor::secondary,
          line,
          marked,
          marked ? QStringLiteral("Copied") : QStringLiteral("Copy"),
          marked ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
          QStringLiteral("Copy: ") + line};
}

HeroBadge heroBadge(bool allowLAN) {
  if (allowLAN) {
    return {QStringLiteral("0.0.0.0 LAN / Docker Access"), QStringLiteral("network"), NamedColor::orange,
            QStringLiteral("Quillbrook binds all IPv4 interfaces (0.0.0.0): Docker containers, VMs and LAN devices can "
                           "reach the proxy. Zero TLS MITM and zero API key persistence.")};
  }
  return {QStringLiteral("127.0.0.1 Loopback Only"), QStringLiteral("lock.shield.fill"), NamedColor::secondary,
          QStringLiteral("Quillbrook binds exclusively to 127.0.0.1 loopback with zero TLS MITM and zero API key "
                         "persistence.")};
}

bool demoEnabled(bool isWorking) { return !isWorking; }
// With no traces there is nothing to clear, so a count of 0 disables the action even when no work
// is going on.
bool clearEnabled(int64_t traceCount, bool isWorking) { return traceCount > 0 && !isWorking; }

} // namespace quillbrook::HomeScreenModel
