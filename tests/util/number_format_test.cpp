/*
 * Pins the number text by exact examples, then by properties over many bit patterns, and last the
 * three values that have no digits.
 */
#include "util/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(FormatScriptNumber, WritesShortestPositionalText) {
  struct Case {
    double value;
    std::string text;
  };
  // JavaScript's own conversion would switch to an exponent at 1e21 and 1e-7, so these two show
  // that the text stays positional. 2560 / 1.5 needs all 17 digits to read back as the same
  // double, and negative zero keeps its sign.
  const Case cases[] = {
      {0.0, "0"},
      {12.0, "12"},
      {12.5, "12.5"},
      {0.35, "0.35"},
      {1e-7, "0.0000001"},
      {1e21, "1" + std::string(21, '0')},
      {-3.75, "-3.75"},
      {-2.0, "-2"},
      {1.25, "1.25"},
      {83.25, "83.25"},
      {2560.0 / 1.5, "1706.6666666666667"},
      {0.1 + 0.2, "0.30000000000000004"},
      {4294967295.0, "4294967295"},
      {-0.0, "-0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_script_number(c.value), c.text) << c.text;
}

TEST(FormatScriptNumber, ExtremesStayPositionalAndRoundTrip) {
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::vector<double> values = {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), -std::numeric_limits<double>::max()};
  for (int i = 0; i < 2000; ++i) {
    double v;
    std::uint64_t b = bits(rng);
    // Random bits, not random values, spread the samples over the whole exponent range; patterns
    // that are NaN or infinite are dropped.
    std::memcpy(&v, &b, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  for (double v : values) {
    std::string text = format_script_number(v);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  // The largest double is about 1.8e308, which takes 309 digits before the point.
  EXPECT_EQ(format_script_number(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(FormatScriptNumber, NonFiniteValuesAreScriptLiterals) {
  EXPECT_EQ(format_script_number(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_script_number(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(format_script_number(-std::numeric_limits<double>::infinity()), "-Infinity");
}

}  // namespace
}  // namespace morvane
