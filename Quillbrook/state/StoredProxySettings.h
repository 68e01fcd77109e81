#pragma once

// The three proxy settings as the user-settings store keeps them: read once
// when the state is made, written together on every apply.

#include "analysis/ProviderKind.h"
#include "state/ProxyConfigValidator.h"

#include <QString>

#include <cstdint>
#include <map>

class QSettings;

namespace quillbrook {

struct StoredProxySettings {
  uint16_t port = ProxyConfigValidator::defaultPort;
  bool allowLAN = false;
  std::map<ProviderKind, QString> upstreamOverrides;

  // What `settings` holds; a value out of range or of the wrong type leaves its default.
  static StoredProxySettings restore(const QSettings& settings);
  static void persist(QSettings& settings, uint16_t port, const std::map<ProviderKind, QString>& overrides,
                      bool allowLAN);
};

} // namespace quillbrook
