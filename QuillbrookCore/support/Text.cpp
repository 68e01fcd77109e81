/*
 * Compares, hashes, trims, counts and rewrites UTF-8 text by its Unicode meaning, using ICU. Most
 * functions test for ASCII first and then work on bytes, since ASCII text is already in NFC form.
 * Otherwise equality, ordering and hashing go through one shared normalization step and fall back
 * to the raw bytes when it fails. Character counts and prefixes share one walk over grapheme
 * clusters.
 */
#include "support/Text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstring>
#include <functional>
#include <memory>

namespace quillbrook::text {
namespace {

// Looked up once and kept for the life of the process. ICU owns the instance, so it must not be
// deleted. A failed lookup stays nullptr, and normalizeInto then returns false.
const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

// NFC form of valid UTF-8; false when the text is not valid or ICU fails.
bool normalizeInto(std::string_view s, std::string& out) {
  const icu::Normalizer2* n = nfc();
  if (n == nullptr || !isValidUTF8(s))
    return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  // Text already in NFC is copied without running the normalizer.
  if (n->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
    out.assign(s);
    return true;
  }
  // ICU calls do nothing when handed a failed status, so it is cleared before the next call.
  status = U_ZERO_ERROR;
  out.clear();
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  n->normalizeUTF8(0, piece, sink, nullptr, status);
  return U_SUCCESS(status);
}

bool isASCIIWhitespace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

struct BreakIteratorDeleter {
  void operator()(icu::BreakIterator* b) const { delete b; }
};

// A break iterator carries its text and position, so each thread keeps its own and reuses it
// rather than creating one per call. The result is nullptr when ICU could not create it.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator, BreakIteratorDeleter> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator, BreakIteratorDeleter> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
      it.reset();
    return it;
  }();
  return iterator.get();
}

// Byte length of the first n grapheme clusters (ASCII: CR LF is one cluster).
size_t prefixLength(std::string_view s, int64_t n, int64_t* counted) {
  if (n <= 0) {
    if (counted)
      *counted = 0;
    return 0;
  }
  if (isASCII(s)) {
    size_t pos = 0;
    int64_t clusters = 0;
    while (pos < s.size() && clusters < n) {
      // With "a\r\nb" and n = 2, the "a" takes one byte and the CR LF pair two, giving a length of
      // 3.
      pos += (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') ? 2 : 1;
      ++clusters;
    }
    if (counted)
      *counted = clusters;
    return pos;
  }
  icu::BreakIterator* it = characterIterator();
  if (it == nullptr) {
    const size_t len = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(s.size())));
    if (counted)
      *counted = static_cast<int64_t>(len);
    return len;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    return 0;
  }
  it->setText(ut, status);
  int64_t clusters = 0;
  int32_t pos = it->first();
  size_t end = 0;
  // The iterator runs over a UTF-8 UText, so its positions are byte offsets into s and need no
  // conversion. DONE ends the loop early when s has fewer than n clusters.
  while (clusters < n) {
    const int32_t next = it->next();
    if (next == icu::BreakIterator::DONE)
      break;
    pos = next;
    end = static_cast<size_t>(pos);
    ++clusters;
  }
  // Detach before the UText goes away.
  icu::UnicodeString empty;
  it->setText(empty);
  utext_close(ut);
  if (counted)
    *counted = clusters;
  return end;
}

} // namespace

bool isASCII(std::string_view s) noexcept {
  size_t i = 0;
  const size_t n = s.size();
  // Tests eight bytes at once: the mask picks the top bit of each byte, which is set only outside
  // ASCII. memcpy makes the load valid at any alignment, and the last loop handles up to seven
  // leftover bytes.
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull)
      return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) & 0x80)
      return false;
  return true;
}

bool isValidUTF8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  if (s.size() > static_cast<size_t>(INT32_MAX)) {
    // ICU offsets are 32-bit: validate in chunks cut on code point boundaries.
    size_t start = 0;
    while (start < s.size()) {
      size_t end = std::min(s.size(), start + (1u << 30));
      while (end < s.size() && (static_cast<uint8_t>(s[end]) & 0xC0) == 0x80)
        --end;
      if (!isValidUTF8(s.substr(start, end - start)))
        return false;
      start = end;
    }
    return true;
  }
  int32_t i = 0;
  while (i < length) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed.
    U8_NEXT(p, i, length, c);
    if (c < 0)
      return false;
  }
  return true;
}

// Canonically equivalent spellings are equal: "é" as C3 A9 matches "e" plus a combining accent, 65
// CC 81. Text that is not valid UTF-8 equals only the same bytes.
bool equal(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  // Both sides must be ASCII for this shortcut, because a non-ASCII character can normalize to an
  // ASCII one: the Kelvin sign U+212A becomes "K".
  if (isASCII(a) && isASCII(b))
    return false;
  std::string na, nb;
  if (!normalizeInto(a, na) || !normalizeInto(b, nb))
    return false;
  return na == nb;
}

// Orders by NFC bytes, so equivalent spellings compare as equal. When either side cannot be
// normalized, both are compared as raw bytes.
std::strong_ordering compare(std::string_view a, std::string_view b) {
  if (a == b)
    return std::strong_ordering::equal;
  if (!(isASCII(a) && isASCII(b))) {
    std::string na, nb;
    if (normalizeInto(a, na) && normalizeInto(b, nb))
      return na.compare(nb) <=> 0; // UTF-8 byte order is scalar order
  }
  return a.compare(b) <=> 0;
}

bool less(std::string_view a, std::string_view b) { return std::is_lt(compare(a, b)); }

// Must agree with equal: strings that compare equal have to hash alike. Hashing the NFC form
// ensures this, and the standard guarantees that string and string_view hashes of the same
// characters match, so the branches can be mixed.
size_t hash(std::string_view s) {
  if (isASCII(s))
    return std::hash<std::string_view>{}(s);
  std::string n;
  if (normalizeInto(s, n))
    return std::hash<std::string>{}(n);
  return std::hash<std::string_view>{}(s);
}

std::string toNFC(std::string_view s) {
  if (isASCII(s))
    return std::string(s);
  std::string n;
  if (normalizeInto(s, n))
    return n;
  return std::string(s);
}

// Returns a view into s, so the caller must keep those bytes alive. Text made only of whitespace
// gives an empty view, and an ill-formed sequence at either end stops the trimming there.
std::string_view trimWhitespaceAndNewlines(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int64_t start = 0;
  int64_t end = static_cast<int64_t>(s.size());
  while (start < end) {
    if (p[start] < 0x80) {
      if (!isASCIIWhitespace(p[start]))
        break;
      ++start;
      continue;
    }
    int32_t i = 0;
    // Four bytes are enough for any code point, and the remaining length keeps the read inside the
    // text.
    const int32_t len = static_cast<int32_t>(std::min<int64_t>(end - start, 4));
    UChar32 c;
    U8_NEXT(p + start, i, len, c);
    if (c < 0 || !u_isUWhiteSpace(c))
      break;
    start += i;
  }
  while (end > start) {
    if (p[end - 1] < 0x80) {
      if (!isASCIIWhitespace(p[end - 1]))
        break;
      --end;
      continue;
    }
    // Step back over one code point (at most 4 bytes).
    int64_t cpStart = end - 1;
    // Walks back over continuation bytes to the lead byte: for a trailing U+3000, E3 80 80,
    // cpStart moves two bytes back to E3.
    while (cpStart > start && end - cpStart < 4 && (p[cpStart] & 0xC0) == 0x80)
      --cpStart;
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(end - cpStart);
    UChar32 c;
    U8_NEXT(p + cpStart, i, len, c);
    // i != len refuses a tail where the decoded code point ends before the last byte, so stray
    // continuation bytes are not trimmed away with it.
    if (c < 0 || i != len || !u_isUWhiteSpace(c))
      break;
    end = cpStart;
  }
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lowercased(std::string_view s) {
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules, for one,
  // would lower "I" to a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string decodeUTF8Replacing(std::string_view bytes) {
  if (isASCII(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t n = static_cast<int64_t>(bytes.size());
  int64_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i]);
      ++i;
      continue;
    }
    int32_t k = 0;
    const int32_t len = static_cast<int32_t>(std::min<int64_t>(n - i, 4));
    UChar32 c;
    U8_NEXT(p + i, k, len, c);
    // Ill-formed bytes become U+FFFD, written as EF BF BD, and valid sequences are copied
    // unchanged. k is at least 1 even on an error, so the loop moves on: 61 FF 62 gives "a",
    // U+FFFD, "b".
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(k));
    i += k;
  }
  return out;
}

int64_t characterCount(std::string_view s) {
  if (isASCII(s)) {
    int64_t count = static_cast<int64_t>(s.size());
    // Each CR LF pair is one character, so "a\r\nb" has 4 bytes and counts as 3.
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == '\r' && s[i + 1] == '\n')
        --count;
    return count;
  }
  int64_t counted = 0;
  // The huge limit makes the walk run to the end of s, and only the count is used.
  prefixLength(s, INT64_MAX, &counted);
  return counted;
}

// The result is a view into s, and a zero or negative n gives an empty one.
std::string_view prefixCharacters(std::string_view s, int64_t n) { return s.substr(0, prefixLength(s, n, nullptr)); }

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would match at pos forever without moving on, so the text is returned as it
  // is.
  if (from.empty())
    return std::string(s);
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos)
      break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // Searching resumes after the match in s, so matches do not overlap and inserted text is not
    // searched again: "aaa" with "aa" replaced by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

} // namespace quillbrook::text
