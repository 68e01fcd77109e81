#pragma once

#include "analysis/ProviderKind.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillbrook {

struct ProxyConfigValidationError {
  enum class Kind { invalidPort, invalidUpstreamURL, selfLoopUpstream };
  Kind kind = Kind::invalidPort;
  ProviderKind provider = ProviderKind::custom; // the URL cases
  QString text;                                 // invalidPort, invalidUpstreamURL: the trimmed input
  uint16_t listenPort = 0;                      // selfLoopUpstream

  static ProxyConfigValidationError invalidPort(QString text) {
    return {Kind::invalidPort, ProviderKind::custom, std::move(text), 0};
  }
  static ProxyConfigValidationError invalidUpstreamURL(ProviderKind provider, QString text) {
    return {Kind::invalidUpstreamURL, provider, std::move(text), 0};
  }
  static ProxyConfigValidationError selfLoopUpstream(ProviderKind provider, uint16_t port) {
    return {Kind::selfLoopUpstream, provider, {}, port};
  }

  QString description() const;
  friend bool operator==(const ProxyConfigValidationError& a, const ProxyConfigValidationError& b) {
    if (a.kind != b.kind)
      return false;
    switch (a.kind) {
    case Kind::invalidPort:
      return a.text == b.text;
    case Kind::invalidUpstreamURL:
      return a.provider == b.provider && a.text == b.text;
    case Kind::selfLoopUpstream:
      return a.provider == b.provider && a.listenPort == b.listenPort;
    }
    return false;
  }
};

struct PortValidation {
  std::optional<uint16_t> port;
  std::optional<ProxyConfigValidationError> error;
  bool ok() const { return port.has_value(); }
};

struct UpstreamValidation {
  std::optional<std::string> url; // absent with no error: empty text, no override
  std::optional<ProxyConfigValidationError> error;
  bool ok() const { return !error.has_value(); }
};

namespace ProxyConfigValidator {

inline constexpr uint16_t defaultPort = 4141;
inline constexpr uint16_t minimumPort = 1024;
inline constexpr uint16_t maximumPort = 65535;

// anthropic, openai, gemini, openrouter: custom has no override.
std::span<const ProviderKind> configurableProviders();

PortValidation validatePort(const QString& text);
// Success carries the URL's absolute text (the trimmed input as typed).
UpstreamValidation validateUpstreamURL(const QString& text, ProviderKind provider, uint16_t listenPort);

// White space and line breaks removed from both ends.
QString trimmed(const QString& text);

} // namespace ProxyConfigValidator
} // namespace quillbrook
