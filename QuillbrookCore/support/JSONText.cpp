#include "support/JSONText.h"

#include "support/Error.h"
#include "support/StrictJSON.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quillbrook::jsontext {
namespace {

// 1 for the ASCII bytes that need an escape, 2 for every non-ASCII byte.
constexpr std::array<uint8_t, 256> makeClassTable() {
  std::array<uint8_t, 256> table{};
  for (size_t c = 0; c < 0x20; ++c)
    table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (size_t c = 0x80; c < 0x100; ++c)
    table[c] = 2;
  return table;
}
constexpr auto kClass = makeClassTable();

// Length of the well-formed UTF-8 sequence starting at p (shortest form, no
// surrogates, at most U+10FFFF), or 0 when it is not one.
size_t validSequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF)
    return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2))
      return 0;
    if (b0 == 0xE0 && p[1] < 0xA0)
      return 0; // overlong
    if (b0 == 0xED && p[1] >= 0xA0)
      return 0; // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3))
      return 0;
    if (b0 == 0xF0 && p[1] < 0x90)
      return 0; // overlong
    if (b0 == 0xF4 && p[1] >= 0x90)
      return 0; // above U+10FFFF
    return 4;
  }
  return 0;
}

// True when one of the 8 bytes is a control character, '"', '\\' or non-ASCII.
inline bool wordNeedsCare(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (ones * '"');
  const uint64_t backslash = w ^ (ones * '\\');
  // A byte is below 0x20, or zero after the xor, exactly when (x - k) borrows into its high bit
  // while the byte itself had it clear; non-ASCII bytes have the high bit set already.
  const uint64_t below = (w - ones * 0x20) & ~w;
  const uint64_t isQuote = (quote - ones) & ~quote;
  const uint64_t isBackslash = (backslash - ones) & ~backslash;
  return ((below | isQuote | isBackslash) & highs) != 0 || (w & highs) != 0;
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\b':
    out += "\\b";
    return;
  case '\f':
    out += "\\f";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default: {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 6);
  }
  }
}

} // namespace

void appendString(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p; // start of bytes copied as they are
  while (p < end) {
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (wordNeedsCare(w))
        break;
      p += 8;
    }
    if (p == end)
      break;
    const uint8_t cls = kClass[*p];
    if (cls == 0) {
      ++p;
      continue;
    }
    if (cls == 2) {
      const size_t n = validSequenceLength(p, end);
      if (n == 0) {
        // Rare: let the tree writer do its replacement, so the bytes stay the same.
        out.resize(start);
        out += strictjson::dumpCompact(nlohmann::json(std::string(text)));
        return;
      }
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    appendEscape(out, *p);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  out += '"';
}

void appendBase64String(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = out.size();
  out.resize(at + 2 + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  *o++ = '"';
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    o[0] = kAlphabet[(n >> 18) & 63];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = kAlphabet[(n >> 6) & 63];
    o[3] = kAlphabet[n & 63];
    o += 4;
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    const uint32_t n = (uint32_t(p[i]) << 16) | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
    o[0] = kAlphabet[(n >> 18) & 63];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  *o = '"';
}

void appendInteger(std::string& out, int64_t v) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

void appendNumber(std::string& out, double v) {
  if (!std::isfinite(v))
    throw Error(errors::jsonEncoding, "a JSON number is not finite");
  // Doubles are few in stored records; nlohmann's own shortest form keeps them identical.
  out += nlohmann::json(v).dump();
}

void appendBool(std::string& out, bool v) { out += v ? "true" : "false"; }

void appendKey(std::string& out, std::string_view key) {
  appendString(out, key);
  out += ':';
}

} // namespace quillbrook::jsontext
