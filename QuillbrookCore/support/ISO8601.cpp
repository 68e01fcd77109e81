/*
 * Converts between Timestamp and ISO-8601 text. Parsing moves one position through the text from
 * left to right: the small readers advance it only when they succeed, and the whole text must be
 * used up at the end. Fields are range-checked before they are combined, and the offset is
 * subtracted to reach UTC. Formatting drops the fraction, so a text that had one does not come
 * back the same.
 */
#include "support/ISO8601.h"

#include <charconv>
#include <cstdint>

namespace quillbrook::iso8601 {
namespace {

// The sign is not counted in the width: -5 at width 4 becomes -0005.
void appendPadded(std::string& out, int64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
  (void)ec;
  if (value < 0)
    out += '-';
  for (int n = static_cast<int>(end - buf); n < width; ++n)
    out += '0';
  out.append(buf, end);
}

bool readDigits(std::string_view text, size_t& pos, size_t count, int& out) {
  if (pos + count > text.size())
    return false;
  // Callers ask for at most four digits, so the int cannot overflow.
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

} // namespace

std::string format(Timestamp t) {
  using namespace std::chrono;
  // Rounds down also before 1970, where a cast would round towards zero: half a second before the
  // epoch becomes 23:59:59 of the day before. Flooring to days next keeps secs - day from going
  // negative.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(secs - day);
  std::string out;
  out.reserve(20);
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendPadded(out, hms.hours().count(), 2);
  out += ':';
  appendPadded(out, hms.minutes().count(), 2);
  out += ':';
  appendPadded(out, hms.seconds().count(), 2);
  out += 'Z';
  return out;
}

std::optional<Timestamp> parse(std::string_view text) {
  using namespace std::chrono;
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!readDigits(text, pos, 4, y) || !expect(text, pos, '-') || !readDigits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !readDigits(text, pos, 2, d))
    return std::nullopt;
  if (!(expect(text, pos, 'T') || expect(text, pos, 't')))
    return std::nullopt;
  if (!readDigits(text, pos, 2, h) || !expect(text, pos, ':') || !readDigits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !readDigits(text, pos, 2, s))
    return std::nullopt;
  // A leap second written as 60 is refused here.
  if (h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok())
    return std::nullopt;

  int64_t micros = 0;
  if (expect(text, pos, '.')) {
    size_t digits = 0;
    // The first digit is worth 100000 microseconds, the next 10000, so .25 gives 200000 + 50000 =
    // 250000. Digits after the sixth are consumed but cut off, not rounded.
    int64_t scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 6) {
        micros += (text[pos] - '0') * scale;
        scale /= 10;
      }
      ++digits;
      ++pos;
    }
    if (digits == 0)
      return std::nullopt;
  }

  int64_t offsetSeconds = 0;
  if (expect(text, pos, 'Z') || expect(text, pos, 'z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!readDigits(text, pos, 2, oh))
      return std::nullopt;
    // The result is ignored because the colon may be missing: +0200 and +02:00 read alike.
    expect(text, pos, ':');
    if (!readDigits(text, pos, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offsetSeconds = sign * (int64_t{oh} * 3600 + int64_t{om} * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size())
    return std::nullopt;

  const sys_days dayPoint(ymd);
  // Local time minus its offset is UTC: 12:00 at +02:00 is 43200 - 7200 = 36000 seconds into the
  // day, or 10:00.
  const int64_t seconds = static_cast<int64_t>(dayPoint.time_since_epoch().count()) * 86400 + int64_t{h} * 3600 +
                          int64_t{mi} * 60 + s - offsetSeconds;
  return Timestamp(microseconds(seconds * 1000000 + micros));
}

} // namespace quillbrook::iso8601
