#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace quillbrook::LocalMachineAddresses {

// True when `host` (a URL host: a name, an IPv4 or an IPv6 literal without
// brackets) names this machine: "localhost" and its subdomains, any loopback
// or unspecified address, the machine's own host name, or one of
// `interfaceAddresses`.
bool isLocalMachineHost(const QString& host, const QList<QHostAddress>& interfaceAddresses,
                        const QString& machineHostName);

// The same against the live interface list and host name.
bool isLocalMachineHost(const QString& host);

} // namespace quillbrook::LocalMachineAddresses
