#include "util/number_format.h"

#include <array>
#include <charconv>
#include <cmath>

namespace morvane {

std::string format_script_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Fixed notation without a precision is the shortest round-trip text in positional form.
  // The largest double needs 309 integer digits; the smallest subnormal about 770 fraction digits.
  std::array<char, 1100> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace morvane
