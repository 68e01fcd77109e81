#pragma once

// Number texts written into stored bytes and renderings. Never printf/strtod:
// the application changes the C locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::numbertext {

// Decimal digits with a leading "-" when negative.
std::string formatInteger(int64_t v);

// Shortest round-trip digits. Plain notation with at least one fraction digit
// for zero and for magnitudes from 0.0001 up to 2^53 inclusive (0.5, 2.0,
// -0.0, 100000.0); otherwise exponent notation with a sign and at least two
// exponent digits (1e-05, 1.5e+300). Non-finite values give "nan", "inf", "-inf".
std::string formatDouble(double v);

// Length of formatDouble(v) / formatInteger(v) without building a string.
int64_t formattedLength(double v);
int64_t formattedLength(int64_t v);

// Locale-independent reading of a whole text; absent when anything is left over.
std::optional<int64_t> parseInt64(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

} // namespace quillbrook::numbertext
