/*
 * Checks typed ports and upstream URLs and words the errors. Both checks trim first and return a
 * value or a structured error that keeps the trimmed input; an empty upstream is the one case with
 * neither. The functions keep no state, so the listen port for the self-loop check has to come
 * from the caller.
 */
#include "state/ProxyConfigValidator.h"

#include <QUrl>

#include <limits>
#include <string_view>

namespace quillbrook {

namespace {
// Callers loop in this order, so it also decides which provider's error is reported first.
constexpr std::array kConfigurable{ProviderKind(ProviderKind::anthropic), ProviderKind(ProviderKind::openai),
                                   ProviderKind(ProviderKind::gemini), ProviderKind(ProviderKind::openrouter)};

QString displayName(ProviderKind provider) {
  const std::string_view name = provider.displayName();
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Optional sign, one or more ASCII digits, nothing else; beyond 64 bits fails.
std::optional<int64_t> parseDecimal(const QString& text) {
  // A sign is optional, so "+4141" parses like "4141"; an empty text or a sign alone fails below.
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  if (i == text.size())
    return std::nullopt;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    // Compares code units, so digits of other scripts are refused.
    if (c < u'0' || c > u'9')
      return std::nullopt;
    const int digit = c - u'0';
    // Tests before multiplying, since signed overflow is undefined. Division truncates toward
    // zero: at -922337203685477580 a further 8 still fits and gives INT64_MIN, but a 9 is
    // rejected.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
      return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (value == std::numeric_limits<int64_t>::min())
      return std::nullopt;
    value = -value;
  }
  return value;
}
} // namespace

QString ProxyConfigValidationError::description() const {
  switch (kind) {
  case Kind::invalidPort:
    return QStringLiteral("Port '") + text +
           QStringLiteral("' is invalid. Enter a port number between 1024 and 65535.");
  case Kind::invalidUpstreamURL:
    return displayName(provider) + QStringLiteral(" upstream URL '") + text +
           QStringLiteral("' must start with http:// or https:// and include a valid host.");
  case Kind::selfLoopUpstream:
    return displayName(provider) +
           QStringLiteral(" upstream cannot point to Quillbrook's own local listener (127.0.0.1:") +
           QString::number(listenPort) + QStringLiteral(").");
  }
  return {};
}

namespace ProxyConfigValidator {

// The span views a constant with static storage, so it stays valid after the call.
std::span<const ProviderKind> configurableProviders() { return kConfigurable; }

QString trimmed(const QString& text) { return text.trimmed(); }

PortValidation validatePort(const QString& text) {
  const QString trimmedText = trimmed(text);
  const std::optional<int64_t> value = parseDecimal(trimmedText);
  // The range is tested on the 64-bit value before narrowing; otherwise 70000 would wrap to 4464
  // and pass.
  if (value && *value >= minimumPort && *value <= maximumPort)
    return {static_cast<uint16_t>(*value), std::nullopt};
  return {std::nullopt, ProxyConfigValidationError::invalidPort(trimmedText)};
}

UpstreamValidation validateUpstreamURL(const QString& text, ProviderKind provider, uint16_t listenPort) {
  const QString trimmedText = trimmed(text);
  // Neither URL nor error: ok() is true and the provider has no override.
  if (trimmedText.isEmpty())
    return {};
  const auto invalid = [&] {
    return UpstreamValidation{std::nullopt, ProxyConfigValidationError::invalidUpstreamURL(provider, trimmedText)};
  };

  const QUrl url(trimmedText, QUrl::StrictMode);
  if (!url.isValid())
    return invalid();
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    return invalid();
  const QString host = url.host().toLower();
  // "http:/path" parses and has the right scheme, but names no host.
  if (host.isEmpty())
    return invalid();

  const bool loopback =
      host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
  const int effectivePort = url.port(scheme == QLatin1String("https") ? 443 : 80);
  if (loopback && effectivePort == listenPort) {
    return {std::nullopt, ProxyConfigValidationError::selfLoopUpstream(provider, listenPort)};
  }
  // Hands back the text as typed, not QUrl's rendering of it.
  return {trimmedText.toStdString(), std::nullopt};
}

} // namespace ProxyConfigValidator
} // namespace quillbrook
