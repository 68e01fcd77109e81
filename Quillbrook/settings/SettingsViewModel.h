#pragma once

#include "state/ProxyConfigDraft.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillbrook::SettingsViewModel {

// The settings window's wording, following the stored LAN setting.
BindBadge bindBadge(bool allowLANConnections, const QString& proxyHost);
QString lanToggleHelp();

// The stored detection, else a fresh one, else none.
std::optional<QString> lanAddress(const std::optional<QString>& stored,
                                  const std::function<std::optional<QString>()>& detectNow);
// "http://" + address or "<your-mac-lan-ip>" + ":" + effective port + "/anthropic".
QString lanURL(const std::optional<QString>& address, uint16_t effectivePort);

// "(1 custom upstream)", "(2 custom upstreams)"; absent for 0.
std::optional<QString> overrideCaption(int activeOverrideCount);

} // namespace quillbrook::SettingsViewModel
