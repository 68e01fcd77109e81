#include "platform/LocalMachineAddresses.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(LocalMachineAddresses, RecognisesEveryNameOfThisMachine) {
  const QList<QHostAddress> interfaces = {QHostAddress(QStringLiteral("192.168.1.20")),
                                          QHostAddress(QStringLiteral("fe80::1%eth0")),
                                          QHostAddress(QStringLiteral("172.17.0.1"))};
  const QString hostName = QStringLiteral("devbox");
  struct Case {
    QString host;
    bool local;
  };
  const Case cases[] = {
      {QStringLiteral("127.0.0.1"), true},
      {QStringLiteral("127.8.9.10"), true},
      {QStringLiteral("LOCALHOST"), true},
      {QStringLiteral("api.localhost"), true},
      {QStringLiteral("::1"), true},
      {QStringLiteral("[::1]"), true},
      {QStringLiteral("::ffff:127.0.0.1"), true},
      {QStringLiteral("0.0.0.0"), true},
      {QStringLiteral("192.168.1.20"), true},
      {QStringLiteral("172.17.0.1"), true},
      {QStringLiteral("fe80::1"), true},
      {QStringLiteral("devbox"), true},
      {QStringLiteral("DevBox.local"), true},
      {QStringLiteral("192.168.1.21"), false},
      {QStringLiteral("api.anthropic.com"), false},
      {QStringLiteral("localhost.example.com"), false},
      {QString(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LocalMachineAddresses::isLocalMachineHost(c.host, interfaces, hostName), c.local) << c.host.toStdString();
}

} // namespace
} // namespace quillbrook
