/*
 * Converts integers and doubles to text and back with to_chars and from_chars, which ignore the C
 * locale. The rules for doubles sit in one helper that fills a stack buffer, and both the string
 * and the length function call it, so a measured length matches the text written.
 */
#include "support/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace quillbrook::numbertext {
namespace {

constexpr double kPlainUpperBound = 9007199254740992.0; // 2^53
constexpr double kPlainLowerBound = 0.0001;

// No terminator: callers use the returned length.
size_t put(char* buf, std::string_view word) {
  std::copy(word.begin(), word.end(), buf);
  return word.size();
}

// Writes formatDouble(v) into buf (at least 64 bytes); returns the length.
size_t formatInto(double v, char* buf) {
  if (std::isnan(v))
    return put(buf, "nan");
  if (std::isinf(v))
    return put(buf, v < 0 ? "-inf" : "inf");
  // Zero lies below the plain lower bound, so without this case it would come out in exponent
  // form. signbit is needed because -0.0 == 0.
  if (v == 0)
    return put(buf, std::signbit(v) ? "-0.0" : "0.0");
  const double magnitude = std::fabs(v);
  if (magnitude >= kPlainLowerBound && magnitude <= kPlainUpperBound) {
    // The limit of 62 keeps two bytes of the 64 free for the ".0" added below.
    auto [end, ec] = std::to_chars(buf, buf + 62, v, std::chars_format::fixed);
    (void)ec;
    bool hasPoint = false;
    for (char* p = buf; p != end; ++p)
      if (*p == '.')
        hasPoint = true;
    // Whole values come back without a point: 2.0 is written as "2" and becomes "2.0".
    if (!hasPoint) {
      *end++ = '.';
      *end++ = '0';
    }
    return static_cast<size_t>(end - buf);
  }
  // Shortest digits in exponent form: 1e-05, 1.5e+300.
  auto [end, ec] = std::to_chars(buf, buf + 62, v, std::chars_format::scientific);
  (void)ec;
  return static_cast<size_t>(end - buf);
}

} // namespace

std::string formatInteger(int64_t v) {
  // The longest value, the int64 minimum, takes 20 characters, so 24 bytes suffice.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

std::string formatDouble(double v) {
  char buf[64];
  return std::string(buf, formatInto(v, buf));
}

int64_t formattedLength(double v) {
  char buf[64];
  return static_cast<int64_t>(formatInto(v, buf));
}

int64_t formattedLength(int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return static_cast<int64_t>(end - buf);
}

std::optional<int64_t> parseInt64(std::string_view text) {
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12a" stops at the "a" and is refused; out-of-range digits set ec.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

std::optional<double> parseDouble(std::string_view text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

} // namespace quillbrook::numbertext
