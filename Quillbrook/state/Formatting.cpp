/*
 * Turns amounts, counts and rates into display text or whole numbers. Decimals go through
 * std::to_chars, which ignores the locale; only token counts below a million follow the caller's
 * QLocale.
 */
#include "state/Formatting.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quillbrook::Formatting {

std::string fixed(double value, int precision) {
  if (std::isnan(value))
    return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  // 1e308 with 4 decimals needs about 315 characters.
  char buffer[400];
  // to_chars writes no terminating zero, so the string is built from the range up to end. A result
  // too long for the buffer gives an empty string.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  if (ec != std::errc())
    return {};
  return std::string(buffer, end);
}

QString fixedQ(double value, int precision) { return QString::fromStdString(fixed(value, precision)); }

QString usd(double amount, bool isSigned) {
  QString body;
  if (amount == 0) {
    body = QStringLiteral("$0.00");
  } else {
    const double magnitude = std::fabs(amount);
    const int precision = magnitude < 0.01 ? 4 : (magnitude < 1 ? 3 : 2);
    body = QLatin1Char('$') + fixedQ(magnitude, precision);
  }
  // Amounts within a millionth of zero carry no sign; a plus needs isSigned, a minus does not.
  if (isSigned && amount > 0.000001)
    return QLatin1Char('+') + body;
  if (amount < -0.000001)
    return QLatin1Char('-') + body;
  return body;
}

QString tokens(int64_t count, const QLocale& locale) {
  if (count >= 1'000'000)
    return fixedQ(static_cast<double>(count) / 1'000'000.0, 2) + QLatin1Char('M');
  return locale.toString(static_cast<qlonglong>(count));
}

int64_t wholePercent(double rate) {
  // 0.125 gives 12.5 and then 13. NaN and infinity end as 0, since casting them to an integer is
  // undefined.
  const double percent = std::round(rate * 100.0); // std::round rounds halves away from zero
  if (!std::isfinite(percent))
    return 0;
  return static_cast<int64_t>(percent);
}

} // namespace quillbrook::Formatting
