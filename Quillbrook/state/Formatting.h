#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <string>

namespace quillbrook::Formatting {

// printf("%.Nf") as the POSIX locale prints it. Qt sets the C locale from the
// environment, so printf would write a decimal comma under a German locale.
std::string fixed(double value, int precision);
QString fixedQ(double value, int precision);

// "$0.00", "$0.0042", "$0.250", "$12.35", with "+" / "-" by the sign rules.
QString usd(double amount, bool isSigned);

// "1.23M" from a million up; below that the integer grouped as `locale` does.
QString tokens(int64_t count, const QLocale& locale);

// A rate 0...1 as a whole percentage, halves rounded away from zero.
int64_t wholePercent(double rate);

} // namespace quillbrook::Formatting
