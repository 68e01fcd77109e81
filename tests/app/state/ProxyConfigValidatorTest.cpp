#include "state/ProxyConfigValidator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillbrook {
namespace {

TEST(ProxyConfigValidatorTest, ports) {
  const struct {
    const char* text;
    std::optional<uint16_t> port;
    const char* errorText;
  } cases[] = {
      {" 8080\n", 8080, nullptr},
      {"+4141", 4141, nullptr},
      {"1024", 1024, nullptr},
      {"65535", 65535, nullptr},
      {"1023", std::nullopt, "1023"},
      {"65536", std::nullopt, "65536"},
      {"port", std::nullopt, "port"},
      {"80a", std::nullopt, "80a"},
      {"", std::nullopt, ""},
      {"  -5 ", std::nullopt, "-5"},
      {"99999999999999999999", std::nullopt, "99999999999999999999"},
      {"４１４１", std::nullopt, "４１４１"},
  };
  for (const auto& c : cases) {
    const PortValidation result = ProxyConfigValidator::validatePort(QString::fromUtf8(c.text));
    EXPECT_EQ(result.port, c.port) << c.text;
    if (c.errorText) {
      ASSERT_TRUE(result.error) << c.text;
      EXPECT_EQ(*result.error, ProxyConfigValidationError::invalidPort(QString::fromUtf8(c.errorText)));
    }
  }
  EXPECT_EQ(ProxyConfigValidationError::invalidPort(QStringLiteral("80a")).description().toStdString(),
            "Port '80a' is invalid. Enter a port number between 1024 and 65535.");
}

TEST(ProxyConfigValidatorTest, upstreamURLs) {
  using Kind = ProxyConfigValidationError::Kind;
  const struct {
    const char* text;
    std::optional<Kind> error;
    const char* url;
  } cases[] = {
      {"   \n", std::nullopt, nullptr},
      {" https://gateway.example.com/v1 ", std::nullopt, "https://gateway.example.com/v1"},
      {"HTTPS://Gateway.example.com", std::nullopt, "HTTPS://Gateway.example.com"},
      {"ftp://example.com", Kind::invalidUpstreamURL, nullptr},
      {"http://", Kind::invalidUpstreamURL, nullptr},
      {"example.com", Kind::invalidUpstreamURL, nullptr},
      {"http://localhost:4141/anything", Kind::selfLoopUpstream, nullptr},
      {"http://LOCALHOST:4141", Kind::selfLoopUpstream, nullptr},
      {"http://[::1]:4141", Kind::selfLoopUpstream, nullptr},
      {"http://localhost:4142", std::nullopt, "http://localhost:4142"},
      {"http://127.0.0.1", std::nullopt, "http://127.0.0.1"},
  };
  for (const auto& c : cases) {
    const UpstreamValidation result =
        ProxyConfigValidator::validateUpstreamURL(QString::fromUtf8(c.text), ProviderKind::openai, 4141);
    if (c.error) {
      ASSERT_TRUE(result.error) << c.text;
      EXPECT_EQ(result.error->kind, *c.error) << c.text;
    } else {
      EXPECT_FALSE(result.error) << c.text;
      EXPECT_EQ(result.url, c.url ? std::optional<std::string>(c.url) : std::nullopt) << c.text;
    }
  }
  EXPECT_EQ(ProxyConfigValidationError::selfLoopUpstream(ProviderKind::anthropic, 4141).description().toStdString(),
            "Anthropic upstream cannot point to Quillbrook's own local listener (127.0.0.1:4141).");
  EXPECT_EQ(ProxyConfigValidationError::invalidUpstreamURL(ProviderKind::openrouter, QStringLiteral("x"))
                .description()
                .toStdString(),
            "OpenRouter upstream URL 'x' must start with http:// or https:// and include a valid host.");
}

} // namespace
} // namespace quillbrook
