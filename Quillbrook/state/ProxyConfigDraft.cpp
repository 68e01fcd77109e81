/*
 * Turns the raw edits of the proxy configuration into verdicts and display strings. Verdicts are
 * not cached: each query parses portText or the upstream text again, so an edit counts at the next
 * call. The port comes first, because an upstream row can only be judged against a listen port;
 * the row check then adds a look at this machine's own addresses to the validator's rules.
 * Messages that quote a URL pass through masking before they are shown.
 */
#include "ProxyConfigDraft.h"

#include "platform/LocalMachineAddresses.h"
#include "proxy/UpstreamRouter.h"
#include "state/UpstreamURLMasking.h"

#include <QUrl>

namespace quillbrook {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString displayName(ProviderKind provider) {
  const std::string_view name = provider.displayName();
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

UpstreamValidation validateUpstreamAgainstListener(const QString& text, ProviderKind provider, uint16_t listenPort,
                                                   const LocalHostPredicate& isLocalHost) {
  UpstreamValidation result = ProxyConfigValidator::validateUpstreamURL(text, provider, listenPort);
  // Empty text is ok but carries no URL, so it leaves here as "no override" before anything is
  // parsed.
  if (!result.ok() || !result.url)
    return result;
  const QUrl url(QString::fromStdString(*result.url), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
  // An upstream on another port cannot reach the listener, so the host lookup is skipped for it.
  if (port != listenPort)
    return result;
  // An empty std::function tests false; calling it would throw, hence the fallback to the real
  // lookup.
  const bool local = isLocalHost ? isLocalHost(url.host()) : LocalMachineAddresses::isLocalMachineHost(url.host());
  if (local)
    return {std::nullopt, ProxyConfigValidationError::selfLoopUpstream(provider, listenPort)};
  return result;
}

QString displayedValidationMessage(const ProxyConfigValidationError& error) {
  // Of the three kinds only this one quotes a URL, so the others need no masking.
  if (error.kind != ProxyConfigValidationError::Kind::invalidUpstreamURL)
    return error.description();
  // Masks a copy, so the caller's error keeps the text that equality compares.
  ProxyConfigValidationError shown = error;
  shown.text = UpstreamURLMasking::masked(error.text);
  return shown.description();
}

void ProxyConfigDraft::load(uint16_t configuredPort, bool allowLANConnections,
                            const std::map<ProviderKind, QString>& providerUpstreamOverrides,
                            std::optional<QString> lanIP) {
  portText = QString::number(configuredPort);
  allowLAN = allowLANConnections;
  detectedLANIP = std::move(lanIP);
  copiedLANURL = false;
  // Clearing first drops entries left by an earlier load; the loop then gives each configurable
  // provider an entry, empty where nothing was saved.
  upstreamTexts.clear();
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders()) {
    const auto it = providerUpstreamOverrides.find(provider);
    upstreamTexts[provider] = it == providerUpstreamOverrides.end() ? QString() : it->second;
  }
  applyError.reset();
}

PortValidation ProxyConfigDraft::portValidation() const { return ProxyConfigValidator::validatePort(portText); }

// With 4141 saved, typing "8080" gives 8080, while "80" (below the minimum) or "abc" gives 4141.
uint16_t ProxyConfigDraft::listenPort(uint16_t configuredPort) const {
  return portValidation().port.value_or(configuredPort);
}

QString ProxyConfigDraft::upstreamText(ProviderKind provider) const {
  const auto it = upstreamTexts.find(provider);
  return it == upstreamTexts.end() ? QString() : it->second;
}

// Compares without trimming: " 8080" selects no quick port, although portValidation accepts it as
// 8080.
bool ProxyConfigDraft::isQuickPortSelected(uint16_t port) const { return portText == QString::number(port); }

BindBadge ProxyConfigDraft::bindBadge(const QString& proxyHost) const {
  if (allowLAN) {
    return {QStringLiteral("0.0.0.0 (LAN / Docker)"), QStringLiteral("network"), NamedColor::orange,
            QStringLiteral("Proxy binds all IPv4 interfaces (0.0.0.0) so Docker containers, VMs, and LAN devices can "
                           "reach it.")};
  }
  return {proxyHost + QStringLiteral(" (Loopback Only)"), QStringLiteral("lock.fill"), NamedColor::secondary,
          QStringLiteral("Default safest mode: Quillbrook binds strictly to 127.0.0.1 loopback so plaintext API keys "
                         "are never exposed to LAN or WAN.")};
}

// Follows the port being typed, and falls back to the saved one while that text is invalid.
QString ProxyConfigDraft::lanURL(uint16_t configuredPort) const {
  return QStringLiteral("http://") + detectedLANIP.value_or(QStringLiteral("<your-mac-lan-ip>")) + u':' +
         QString::number(listenPort(configuredPort)) + QStringLiteral("/anthropic");
}

ProxyConfigDraft::PortLine ProxyConfigDraft::portLine(const QString& proxyHost) const {
  const PortValidation v = portValidation();
  // validatePort fills exactly one of port and error, so each branch may dereference its own.
  if (!v.ok())
    return {v.error->description(), true};
  return {QStringLiteral("Local base URL: http://") + proxyHost + u':' + QString::number(*v.port) +
              QStringLiteral("/<provider>"),
          false};
}

UpstreamValidation ProxyConfigDraft::rowValidation(ProviderKind provider, uint16_t port,
                                                   const LocalHostPredicate& isLocalHost) const {
  return validateUpstreamAgainstListener(upstreamText(provider), provider, port, isLocalHost);
}

bool ProxyConfigDraft::hasValidationErrors(const LocalHostPredicate& isLocalHost) const {
  const PortValidation v = portValidation();
  // Without a valid port there is nothing to judge the rows against. Unlike listenPort, this does
  // not fall back to the saved port.
  if (!v.ok())
    return true;
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders())
    if (!rowValidation(provider, *v.port, isLocalHost).ok())
      return true;
  return false;
}

// Changes the draft alone and saves nothing. isApplying and copiedLANURL keep their values.
void ProxyConfigDraft::resetDefaults() {
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders())
    upstreamTexts[provider] = QString();
  portText = QString::number(ProxyConfigValidator::defaultPort);
  allowLAN = false;
  applyError.reset();
}

namespace ProxyConfigTexts {

QString footerCaption(bool proxyRunning) {
  return proxyRunning ? QStringLiteral("Proxy is running \u2014 applying will seamlessly restart it.")
                      : QStringLiteral("Changes persist across launches.");
}

QString saveTitle(bool proxyRunning) {
  return proxyRunning ? QStringLiteral("Apply & Restart Proxy") : QStringLiteral("Save Configuration");
}

QString saveHelp(bool proxyRunning) {
  return proxyRunning ? QStringLiteral("Save port and upstream URLs, then seamlessly restart the local proxy")
                      : QStringLiteral("Save port and upstream URLs for the next proxy start");
}

// A provider without a default base yields just the "Default: " prefix.
QString upstreamPlaceholder(ProviderKind provider) {
  const auto& bases = UpstreamRouter::defaultBases();
  const auto it = bases.find(provider);
  return QStringLiteral("Default: ") + (it == bases.end() ? QString() : QString::fromStdString(it->second));
}

QString clearUpstreamHelp(ProviderKind provider) {
  return QStringLiteral("Clear custom upstream and use official ") + displayName(provider) +
         QStringLiteral(" endpoint");
}

} // namespace ProxyConfigTexts
} // namespace quillbrook
