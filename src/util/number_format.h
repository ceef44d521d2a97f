// Number text for scripts and log lines: the shortest decimal text that reads back as the same double,
// in plain positional notation (never an exponent), without a fraction part when the value is whole.
#pragma once

#include <string>

namespace morvane {

// 0 -> "0", 12.5 -> "12.5", 1e-7 -> "0.0000001", 1e21 -> "1" + 21 zeros, -2 -> "-2", -0.0 -> "-0".
// NaN and infinities (which JSON cannot carry) give "NaN", "Infinity" and "-Infinity".
std::string format_script_number(double value);

}  // namespace morvane
