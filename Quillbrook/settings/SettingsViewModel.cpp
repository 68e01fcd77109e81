/*
 * Turns the LAN setting, detected address, port and override count into the wording of the
 * settings window. The functions hold no state, and an empty optional tells the caller that there
 * is no address or caption to show.
 */
#include "SettingsViewModel.h"

namespace quillbrook::SettingsViewModel {

BindBadge bindBadge(bool allowLAN, const QString& proxyHost) {
  if (allowLAN) {
    return {QStringLiteral("0.0.0.0 (LAN / Docker)"), QStringLiteral("network"), NamedColor::orange,
            QStringLiteral("Proxy binds all IPv4 interfaces (0.0.0.0) so Docker containers, VMs, and LAN devices can "
                           "reach it.")};
  }
  // The host passed in is used only here; with LAN access on, the badge text is fixed and
  // proxyHost is ignored.
  return {proxyHost + QStringLiteral(" (Loopback Only)"), QStringLiteral("lock.fill"), NamedColor::secondary,
          QStringLiteral("Default safest mode: Quillbrook binds strictly to 127.0.0.1 loopback and never exposes your "
                         "API keys to the local network.")};
}

QString lanToggleHelp() {
  return QStringLiteral("Off by default (127.0.0.1 loopback only). Enable only on trusted networks or for Docker/VM "
                        "testing.");
}

std::optional<QString> lanAddress(const std::optional<QString>& stored,
                                  const std::function<std::optional<QString>()>& detectNow) {
  // A stored address wins without calling detectNow, which spares a lookup on each repaint.
  if (stored)
    return stored;
  return detectNow ? detectNow() : std::nullopt;
}

QString lanURL(const std::optional<QString>& address, uint16_t port) {
  return QStringLiteral("http://") + address.value_or(QStringLiteral("<your-mac-lan-ip>")) + u':' +
         QString::number(port) + QStringLiteral("/anthropic");
}

std::optional<QString> overrideCaption(int count) {
  if (count <= 0)
    return std::nullopt;
  return u'(' + QString::number(count) + QStringLiteral(" custom upstream") +
         (count == 1 ? QString() : QStringLiteral("s")) + u')';
}

} // namespace quillbrook::SettingsViewModel
