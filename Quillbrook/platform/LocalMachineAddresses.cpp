/*
 * Decides whether a host names this machine, going from plain text checks to address comparison.
 * The host is normalised first, so "[::1]" becomes "::1" and "LocalHost." becomes "localhost". No
 * name is resolved: text that is neither a known name nor an address literal is not local.
 */
#include "LocalMachineAddresses.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace quillbrook::LocalMachineAddresses {

bool isLocalMachineHost(const QString& host, const QList<QHostAddress>& interfaceAddresses,
                        const QString& machineHostName) {
  QString name = host.trimmed().toLower();
  if (name.startsWith(u'[') && name.endsWith(u']'))
    name = name.mid(1, name.size() - 2);
  while (name.endsWith(u'.'))
    name.chop(1);
  if (name.isEmpty())
    return false;
  if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
    return true;
  if (!machineHostName.isEmpty()) {
    const QString own = machineHostName.toLower();
    if (name == own || name == own + QLatin1String(".local"))
      return true;
  }
  QHostAddress address;
  if (!address.setAddress(name))
    return false;
  // IPv4-mapped IPv6 ("::ffff:127.0.0.1") is the IPv4 address.
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped)
    address = QHostAddress(v4);
  if (address.isLoopback())
    return true;
  if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
    return true;
  // Scope ids are dropped on both sides, so "fe80::1" matches an interface address listed as
  // "fe80::1%eth0".
  address.setScopeId(QString());
  for (QHostAddress local : interfaceAddresses) {
    local.setScopeId(QString());
    if (local == address)
      return true;
  }
  return false;
}

// Reads the interfaces on each call, so network changes are seen.
bool isLocalMachineHost(const QString& host) {
  return isLocalMachineHost(host, QNetworkInterface::allAddresses(), QHostInfo::localHostName());
}

} // namespace quillbrook::LocalMachineAddresses
