#pragma once

// The edits of one presentation of the proxy configuration sheet and every
// rule the sheet applies to them; the widget only binds and draws.

#include "analysis/ProviderKind.h"
#include "state/ProxyConfigValidator.h"
#include "state/UIModelTypes.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace quillbrook {

// Decides whether a URL host names this machine; the default asks the live interfaces.
using LocalHostPredicate = std::function<bool(const QString& host)>;

// The validator's rules, plus: an upstream on any address of this machine at
// the listen port is a self-loop, not only the three loopback spellings.
UpstreamValidation validateUpstreamAgainstListener(const QString& text, ProviderKind provider, uint16_t listenPort,
                                                   const LocalHostPredicate& isLocalHost = {});

// The validation message as shown: credentials in a quoted URL are masked.
QString displayedValidationMessage(const ProxyConfigValidationError& error);

struct BindBadge {
  QString text;
  QString symbol;
  NamedColor color;
  QString help;
};

struct ProxyConfigDraft {
  static constexpr std::array<uint16_t, 4> quickPorts{4141, 8080, 8848, 11435};

  QString portText;
  bool allowLAN = false;
  std::optional<QString> detectedLANIP;
  bool copiedLANURL = false;
  std::map<ProviderKind, QString> upstreamTexts;
  std::optional<QString> applyError;
  bool isApplying = false;

  // The appear handler: saved port as plain decimal, the LAN flag, a detection,
  // one entry per configurable provider, no error. `isApplying` is kept.
  void load(uint16_t configuredPort, bool allowLANConnections,
            const std::map<ProviderKind, QString>& providerUpstreamOverrides, std::optional<QString> lanIP);

  PortValidation portValidation() const;
  // The typed port when valid, else the saved one (never a running proxy's).
  uint16_t listenPort(uint16_t configuredPort) const;
  QString upstreamText(ProviderKind provider) const;

  // The raw text equals the port's decimal text exactly (blanks count).
  bool isQuickPortSelected(uint16_t port) const;
  BindBadge bindBadge(const QString& proxyHost) const;
  // "http://" + address or "<your-mac-lan-ip>" + ":" + listen port + "/anthropic".
  QString lanURL(uint16_t configuredPort) const;
  bool canCopyLANURL() const { return detectedLANIP.has_value(); }
  // The red message or "Local base URL: http://host:port/<provider>".
  struct PortLine {
    QString text;
    bool isError;
  };
  PortLine portLine(const QString& proxyHost) const;

  UpstreamValidation rowValidation(ProviderKind provider, uint16_t listenPort,
                                   const LocalHostPredicate& isLocalHost = {}) const;
  // The port first, then each row against the validated port.
  bool hasValidationErrors(const LocalHostPredicate& isLocalHost = {}) const;

  // Port 4141, LAN off, all four provider texts empty, no error; the detection stays.
  void resetDefaults();
};

namespace ProxyConfigTexts {
QString footerCaption(bool proxyRunning);
QString saveTitle(bool proxyRunning);
QString saveHelp(bool proxyRunning);
QString upstreamPlaceholder(ProviderKind provider);
QString clearUpstreamHelp(ProviderKind provider);
} // namespace ProxyConfigTexts

} // namespace quillbrook
