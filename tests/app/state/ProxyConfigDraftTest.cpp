#include "state/ProxyConfigDraft.h"

#include "platform/LocalMachineAddresses.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

const LocalHostPredicate kThisMachine = [](const QString& host) {
  return LocalMachineAddresses::isLocalMachineHost(host, {QHostAddress(QStringLiteral("192.168.1.20"))},
                                                   QStringLiteral("devbox"));
};

ProxyConfigDraft loadedDraft(uint16_t port = 4141, bool lan = false, std::map<ProviderKind, QString> overrides = {},
                             std::optional<QString> ip = std::nullopt) {
  ProxyConfigDraft d;
  d.applyError = QStringLiteral("old");
  d.load(port, lan, overrides, std::move(ip));
  return d;
}

TEST(ProxyConfigDraft, LoadFillsEveryConfigurableProvider) {
  const ProxyConfigDraft d = loadedDraft(4141, false,
                                         {{ProviderKind::gemini, QStringLiteral("https://g.example")},
                                          {ProviderKind::custom, QStringLiteral("https://c.example")}});
  EXPECT_EQ(d.portText, QStringLiteral("4141"));
  EXPECT_FALSE(d.applyError.has_value());
  ASSERT_EQ(d.upstreamTexts.size(), 4u);
  EXPECT_EQ(d.upstreamText(ProviderKind::gemini), QStringLiteral("https://g.example"));
  EXPECT_EQ(d.upstreamText(ProviderKind::anthropic), QString());
  EXPECT_FALSE(d.upstreamTexts.contains(ProviderKind::custom));
  EXPECT_TRUE(d.isQuickPortSelected(4141));
  EXPECT_EQ(d.bindBadge(QStringLiteral("127.0.0.1")).text, QStringLiteral("127.0.0.1 (Loopback Only)"));
  EXPECT_EQ(d.portLine(QStringLiteral("127.0.0.1")).text,
            QStringLiteral("Local base URL: http://127.0.0.1:4141/<provider>"));
}

TEST(ProxyConfigDraft, PortTextRules) {
  struct Case {
    QString text;
    std::optional<uint16_t> port;
    bool tints8080;
    QString line;
  };
  const Case cases[] = {
      {QStringLiteral("  8080 "), 8080, false, QStringLiteral("Local base URL: http://127.0.0.1:8080/<provider>")},
      {QStringLiteral("8080"), 8080, true, QStringLiteral("Local base URL: http://127.0.0.1:8080/<provider>")},
      {QStringLiteral("+4141"), 4141, false, QStringLiteral("Local base URL: http://127.0.0.1:4141/<provider>")},
      {QString(), std::nullopt, false,
       QStringLiteral("Port '' is invalid. Enter a port number between 1024 and 65535.")},
      {QStringLiteral(" 80a "), std::nullopt, false,
       QStringLiteral("Port '80a' is invalid. Enter a port number between 1024 and 65535.")},
      {QStringLiteral("1023"), std::nullopt, false,
       QStringLiteral("Port '1023' is invalid. Enter a port number between 1024 and 65535.")},
      {QStringLiteral("65536"), std::nullopt, false,
       QStringLiteral("Port '65536' is invalid. Enter a port number between 1024 and 65535.")},
  };
  for (const Case& c : cases) {
    ProxyConfigDraft d = loadedDraft(5000, true, {}, std::nullopt);
    d.portText = c.text;
    EXPECT_EQ(d.portValidation().port, c.port) << c.text.toStdString();
    EXPECT_EQ(d.isQuickPortSelected(8080), c.tints8080);
    EXPECT_EQ(d.portLine(QStringLiteral("127.0.0.1")).text, c.line);
    EXPECT_EQ(d.portLine(QStringLiteral("127.0.0.1")).isError, !c.port.has_value());
    // An invalid port falls back to the saved port, never blocks.
    EXPECT_EQ(d.listenPort(5000), c.port.value_or(5000));
    EXPECT_EQ(d.lanURL(5000), QStringLiteral("http://<your-mac-lan-ip>:%1/anthropic").arg(c.port.value_or(5000)));
    EXPECT_EQ(d.hasValidationErrors(kThisMachine), !c.port.has_value());
  }
}

TEST(ProxyConfigDraft, LanURLAndBadgeFollowTheSheet) {
  ProxyConfigDraft d = loadedDraft(4141, true, {}, QStringLiteral("192.168.1.20"));
  EXPECT_EQ(d.lanURL(4141), QStringLiteral("http://192.168.1.20:4141/anthropic"));
  EXPECT_TRUE(d.canCopyLANURL());
  EXPECT_EQ(d.bindBadge(QStringLiteral("127.0.0.1")).text, QStringLiteral("0.0.0.0 (LAN / Docker)"));
  EXPECT_EQ(d.bindBadge(QStringLiteral("127.0.0.1")).color, NamedColor::orange);
  d.detectedLANIP.reset();
  EXPECT_FALSE(d.canCopyLANURL());
}

TEST(ProxyConfigDraft, RowValidationCatchesSelfLoopsOnEveryLocalAddress) {
  struct Case {
    QString url;
    QString portText;
    std::optional<QString> message; // none: valid
  };
  const QString loop =
      QStringLiteral("Anthropic upstream cannot point to Quillbrook's own local listener (127.0.0.1:4141).");
  const Case cases[] = {
      {QStringLiteral("http://127.0.0.1:4141"), QStringLiteral("4141"), loop},
      {QStringLiteral("http://127.0.0.1:4141"), QStringLiteral("8080"), std::nullopt},
      {QStringLiteral("http://localhost:4141/v1"), QStringLiteral("4141"), loop},
      {QStringLiteral("http://192.168.1.20:4141"), QStringLiteral("4141"), loop},
      {QStringLiteral("http://[::ffff:127.0.0.1]:4141"), QStringLiteral("4141"), loop},
      {QStringLiteral("http://devbox:4141"), QStringLiteral("4141"), loop},
      {QStringLiteral("http://127.1:4141"), QStringLiteral("4141"), loop},
      {QStringLiteral("http://127.0.0.1"), QStringLiteral("4141"), std::nullopt},
      {QStringLiteral("http://192.168.1.21:4141"), QStringLiteral("4141"), std::nullopt},
      {QStringLiteral("   "), QStringLiteral("4141"), std::nullopt},
      {QStringLiteral("api.example.com"), QStringLiteral("4141"),
       QStringLiteral(
           "Anthropic upstream URL 'api.example.com' must start with http:// or https:// and include a valid host.")},
      {QStringLiteral("ftp://x"), QStringLiteral("4141"),
       QStringLiteral(
           "Anthropic upstream URL 'ftp://x' must start with http:// or https:// and include a valid host.")},
  };
  for (const Case& c : cases) {
    ProxyConfigDraft d = loadedDraft();
    d.portText = c.portText;
    d.upstreamTexts[ProviderKind::anthropic] = c.url;
    const UpstreamValidation v = d.rowValidation(ProviderKind::anthropic, d.listenPort(4141), kThisMachine);
    EXPECT_EQ(v.ok(), !c.message.has_value()) << c.url.toStdString() << " @" << c.portText.toStdString();
    if (c.message && v.error) {
      EXPECT_EQ(displayedValidationMessage(*v.error), *c.message);
    }
    EXPECT_EQ(d.hasValidationErrors(kThisMachine), c.message.has_value()) << c.url.toStdString();
  }
}

TEST(ProxyConfigDraft, MessagesMaskCredentials) {
  const UpstreamValidation v =
      validateUpstreamAgainstListener(QStringLiteral("ftp://bob:pw@x"), ProviderKind::openai, 4141, kThisMachine);
  ASSERT_TRUE(v.error.has_value());
  EXPECT_EQ(displayedValidationMessage(*v.error),
            QStringLiteral("OpenAI upstream URL 'ftp://\u2022\u2022\u2022:\u2022\u2022\u2022@x' must start with "
                           "http:// or https:// and include a valid host."));
}

TEST(ProxyConfigDraft, ResetDefaultsKeepsDetection) {
  ProxyConfigDraft d = loadedDraft(9000, true, {{ProviderKind::openai, QStringLiteral("https://o.example")}},
                                   QStringLiteral("10.0.0.5"));
  d.copiedLANURL = true;
  d.applyError = QStringLiteral("failed");
  d.resetDefaults();
  EXPECT_EQ(d.portText, QStringLiteral("4141"));
  EXPECT_FALSE(d.allowLAN);
  EXPECT_FALSE(d.applyError.has_value());
  for (const auto& [provider, text] : d.upstreamTexts)
    EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(d.detectedLANIP, QStringLiteral("10.0.0.5"));
  EXPECT_TRUE(d.copiedLANURL);
}

TEST(ProxyConfigDraft, FooterTextsFollowTheProxy) {
  EXPECT_EQ(ProxyConfigTexts::footerCaption(false), QStringLiteral("Changes persist across launches."));
  EXPECT_EQ(ProxyConfigTexts::saveTitle(false), QStringLiteral("Save Configuration"));
  EXPECT_EQ(ProxyConfigTexts::footerCaption(true),
            QStringLiteral("Proxy is running \u2014 applying will seamlessly restart it."));
  EXPECT_EQ(ProxyConfigTexts::saveTitle(true), QStringLiteral("Apply & Restart Proxy"));
  EXPECT_TRUE(
      ProxyConfigTexts::upstreamPlaceholder(ProviderKind::openrouter).startsWith(QStringLiteral("Default: https://")));
}

} // namespace
} // namespace quillbrook
