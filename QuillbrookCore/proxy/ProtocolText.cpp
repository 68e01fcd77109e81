/*
 * Stateless helpers for protocol text: validation, case mapping, trimming, token checks and
 * Latin-1 conversion. Case mapping scans for a non-ASCII byte first and calls the Unicode routines
 * only when it finds one. Trimming recognises spaces by their UTF-8 bytes, without decoding the
 * text, and returns a view into the caller's bytes, which must outlive it.
 */
#include "proxy/ProtocolText.h"

#include "support/Text.h"

#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace quillbrook::protocoltext {

namespace {

bool isASCII(std::string_view text) noexcept {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80)
      return false;
  }
  return true;
}

// Length of the tab or Zs character starting at `p` (0 when there is none).
std::size_t spaceAt(std::string_view s, std::size_t p) noexcept {
  // Reads past the end give 0, which is part of none of the sequences below, so a character cut
  // off at the end counts as no space.
  auto at = [&](std::size_t i) -> unsigned char { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  const unsigned char c = at(p);
  if (c == ' ' || c == '\t')
    return 1;
  if (c == 0xC2 && at(p + 1) == 0xA0)
    return 2; // U+00A0
  if (c == 0xE1 && at(p + 1) == 0x9A && at(p + 2) == 0x80)
    return 3; // U+1680
  // The lower bound rejects a missing third byte, whose 0 would satisfy <= 0x8A. E2 80 89 is a
  // space; E2 80 8B, the zero-width space, is not.
  if (c == 0xE2 && at(p + 1) == 0x80 && (at(p + 2) <= 0x8A || at(p + 2) == 0xAF) && at(p + 2) >= 0x80) {
    return 3; // U+2000..U+200A, U+202F
  }
  if (c == 0xE2 && at(p + 1) == 0x81 && at(p + 2) == 0x9F)
    return 3; // U+205F
  if (c == 0xE3 && at(p + 1) == 0x80 && at(p + 2) == 0x80)
    return 3; // U+3000
  return 0;
}

// Length of the tab or Zs character that ends at `end` (0 when there is none).
std::size_t spaceEndingAt(std::string_view s, std::size_t end) noexcept {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly, so that the character found ends at `end` and not before or
    // beyond it.
    if (spaceAt(s, end - len) == len)
      return len;
  }
  return 0;
}

} // namespace

bool isValidUTF8(std::string_view bytes) noexcept { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string lowercased(std::string_view text) {
  if (!isASCII(text))
    return text::lowercased(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string uppercased(std::string_view text) {
  if (!isASCII(text)) {
    std::string out;
    // The root locale keeps the result independent of the user's language, such as the Turkish
    // dotted i. The text can change length: ß becomes SS.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trimSpacesAndTabs(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (std::size_t n = spaceAt(text, begin))
    begin += n;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = spaceEndingAt(text, end);
    // The second test keeps the cut from reaching back past `begin`, where the length below would
    // wrap around.
    if (n == 0 || end - n < begin)
      break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool equalsLowercasedASCII(std::string_view text, std::string_view lowered) noexcept {
  if (text.size() != lowered.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    // Only `text` is folded. An upper-case letter in `lowered` can therefore never match.
    if (c != lowered[i])
      return false;
  }
  return true;
}

bool isHTTPToken(std::string_view text) noexcept {
  if (text.empty())
    return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum)
      continue;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      // Inside the switch this continues the for loop with the next character.
      continue;
    default:
      return false;
    }
  }
  return true;
}

std::string latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Code points 0x80 to 0xFF need two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
      // 0xA9, which is é.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

} // namespace quillbrook::protocoltext
