#include "state/Formatting.h"

#include "state/AppState.h"

#include <gtest/gtest.h>

#include <clocale>

namespace quillbrook {
namespace {

TEST(FormattingTest, usdBandsAndSigns) {
  struct Case {
    double amount;
    bool isSigned;
    const char* expected;
  };
  const Case cases[] = {
      {0, false, "$0.00"},           {0, true, "$0.00"},
      {0.0042, false, "$0.0042"},    {0.25, false, "$0.250"},
      {12.3456, false, "$12.35"},    {-0.5, false, "-$0.500"},
      {0.0000004, false, "$0.0000"}, {-0.0000004, true, "$0.0000"},
      {0.5, true, "+$0.500"},        {0.01, false, "$0.010"},
      {1, false, "$1.00"},           {0.00999, false, "$0.0100"},
      {1234.5, false, "$1234.50"},   {0.5, false, "$0.500"},
      {-3, true, "-$3.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppState::formatUSD(c.amount, c.isSigned).toStdString(), c.expected)
        << c.amount << " signed " << c.isSigned;
  }
}

TEST(FormattingTest, numbersIgnoreTheCLocale) {
  // Qt sets the C locale from the environment; a decimal comma must not leak in.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
    std::setlocale(LC_NUMERIC, "de_DE");
  EXPECT_EQ(AppState::formatUSD(12.3456, false).toStdString(), "$12.35");
  EXPECT_EQ(Formatting::fixed(0.85, 2), "0.85");
  EXPECT_EQ(Formatting::tokens(1'234'567, QLocale::c()).toStdString(), "1.23M");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormattingTest, tokensUseLocaleGroupingBelowAMillion) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(Formatting::tokens(999'999, english).toStdString(), "999,999");
  EXPECT_EQ(Formatting::tokens(999'999, german).toStdString(), "999.999");
  EXPECT_EQ(Formatting::tokens(-1'500, english).toStdString(), "-1,500");
  EXPECT_EQ(Formatting::tokens(1'000'000, german).toStdString(), "1.00M");
  EXPECT_EQ(Formatting::tokens(2'500'000'000, english).toStdString(), "2500.00M");
}

TEST(FormattingTest, wholePercentRoundsHalvesAwayFromZero) {
  EXPECT_EQ(Formatting::wholePercent(0.125), 13);
  EXPECT_EQ(Formatting::wholePercent(0.625), 63);
  EXPECT_EQ(Formatting::wholePercent(0.994), 99);
  EXPECT_EQ(Formatting::wholePercent(std::nan("")), 0);
}

} // namespace
} // namespace quillbrook
