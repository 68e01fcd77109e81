/*
 * Reads the proxy's port, LAN flag and upstream overrides from QSettings, and writes them back.
 * Restoring leaves out an unusable port or override instead of reporting it, so the struct's
 * default stands. The port comes first because the overrides are validated against it. Persisting
 * writes its arguments unchecked, apart from leaving out empty overrides.
 */
#include "state/StoredProxySettings.h"

#include "platform/ProxySettingsKeys.h"

#include <QSettings>
#include <QVariantMap>

namespace quillbrook {

namespace {
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
} // namespace

StoredProxySettings StoredProxySettings::restore(const QSettings& settings) {
  StoredProxySettings restored;
  bool isNumber = false;
  const qlonglong storedPort = settings.value(ProxySettingsKeys::listenPort(), 0).toLongLong(&isNumber);
  // Checked before narrowing: 65616 cast to uint16_t would become 80.
  if (isNumber && storedPort >= ProxyConfigValidator::minimumPort && storedPort <= ProxyConfigValidator::maximumPort)
    restored.port = static_cast<uint16_t>(storedPort);

  restored.allowLAN = settings.value(ProxySettingsKeys::allowLAN(), false).toBool();

  const QVariant stored = settings.value(ProxySettingsKeys::upstreamOverrides());
  // A missing key also ends here, with the port and LAN flag kept.
  if (stored.typeId() != QMetaType::QVariantMap)
    return restored;
  const QVariantMap map = stored.toMap();
  // One value that is not text voids the whole dictionary.
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (it.value().typeId() != QMetaType::QString)
      return restored;
  }
  // Keys that name no configurable provider are skipped, and an override that fails validation is
  // dropped without affecting the others.
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders()) {
    const auto it = map.constFind(qstr(provider.rawValue()));
    if (it == map.cend())
      continue;
    const QString text = ProxyConfigValidator::trimmed(it.value().toString());
    if (text.isEmpty())
      continue;
    const UpstreamValidation validation = ProxyConfigValidator::validateUpstreamURL(text, provider, restored.port);
    if (validation.ok() && validation.url)
      restored.upstreamOverrides.emplace(provider, text);
  }
  return restored;
}

void StoredProxySettings::persist(QSettings& settings, uint16_t port, const std::map<ProviderKind, QString>& overrides,
                                  bool allowLAN) {
  settings.setValue(ProxySettingsKeys::listenPort(), static_cast<int>(port));
  settings.setValue(ProxySettingsKeys::allowLAN(), allowLAN);
  QVariantMap map;
  for (const auto& [provider, text] : overrides) {
    if (!text.isEmpty())
      map.insert(qstr(provider.rawValue()), text);
  }
  // Written even when empty, so that clearing the last override replaces the stored map.
  settings.setValue(ProxySettingsKeys::upstreamOverrides(), map);
  settings.sync();
}

} // namespace quillbrook
