#pragma once

// Text semantics of the system: equality is Unicode canonical equivalence and
// ordering compares the Unicode scalar values of the NFC forms. ASCII input
// takes a byte fast path everywhere. Input is UTF-8; ill-formed input is
// compared by bytes.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillbrook::text {

bool isASCII(std::string_view s) noexcept;
bool isValidUTF8(std::string_view s) noexcept;

bool equal(std::string_view a, std::string_view b);
std::strong_ordering compare(std::string_view a, std::string_view b);
bool less(std::string_view a, std::string_view b);
// Consistent with equal(): canonically equivalent texts hash the same.
size_t hash(std::string_view s);

std::string toNFC(std::string_view s);

// Strips Unicode White_Space characters (which include the line breaks) from both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view s);
// Full default lower-case mapping, independent of any locale.
std::string lowercased(std::string_view s);

// Replaces each maximal ill-formed subsequence with U+FFFD.
std::string decodeUTF8Replacing(std::string_view bytes);

// Extended grapheme clusters (user-perceived characters).
int64_t characterCount(std::string_view s);
// The first n extended grapheme clusters of s (all of s when it has fewer).
std::string_view prefixCharacters(std::string_view s, int64_t n);

// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

} // namespace quillbrook::text
