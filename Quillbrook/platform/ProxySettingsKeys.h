#pragma once

#include <QString>

namespace quillbrook::ProxySettingsKeys {

// The three stored proxy settings, always written together.
inline QString listenPort() { return QStringLiteral("quillbrook.proxy.listenPort"); }
inline QString allowLAN() { return QStringLiteral("quillbrook.proxy.allowLAN"); }
inline QString upstreamOverrides() { return QStringLiteral("quillbrook.proxy.upstreamOverrides"); }

} // namespace quillbrook::ProxySettingsKeys
