/*
 * Creates, parses and prints 16-byte identifiers. Random bytes come from the kernel and have their
 * version and variant bits overwritten. The text form and the parser share one byte order, so
 * parsing a printed identifier gives back the same bytes.
 */
#include "support/UUID.h"

#include "support/Error.h"

#include <cerrno>
#include <cstdio>
#include <sys/random.h>

namespace quillbrook {
namespace {

constexpr ErrorKind kRandomUnavailable{"support.random", "Secure random source failed: "};

// getrandom may deliver fewer bytes than asked, so the loop resumes at `got`. An interrupting
// signal (EINTR) just retries; other errors throw, so no partly filled identifier is returned.
void fillSecureRandom(uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      throw Error(kRandomUnavailable, "getrandom");
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

UUID UUID::random() {
  UUID id;
  fillSecureRandom(id.bytes.data(), id.bytes.size());
  // Keeps the low four bits: 0xAB becomes 0x4B.
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40); // version 4
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
  return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36)
    return std::nullopt;
  UUID id;
  size_t byte = 0;
  // `i` moves by one past a hyphen and by two past a digit pair. The last pair starts at 34, so `i
  // + 1` stays inside the 36 characters.
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-')
        return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    id.bytes[byte++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return id;
}

std::string UUID::uuidString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

} // namespace quillbrook

size_t std::hash<quillbrook::UUID>::operator()(const quillbrook::UUID& id) const noexcept {
  size_t h = 1469598103934665603ull;
  for (uint8_t b : id.bytes)
    h = (h ^ b) * 1099511628211ull;
  return h;
}
