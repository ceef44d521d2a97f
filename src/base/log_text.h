// Text from outside the program (page values, file names, peers) made fit for one log line.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace morvane {

inline constexpr std::size_t kWholeText = std::numeric_limits<std::size_t>::max();

// `text` as one line: line feed, carriage return and tab become "\n", "\r", "\t", every other
// control character (C0, DEL, C1) and the Unicode line and paragraph separators "\uXXXX",
// and each byte that is not part of valid UTF-8 "\xNN". When `text` has more than `max_chars`
// characters, only the first `max_chars` are shown, followed by "... (N bytes)" with the full size.
std::string log_text(std::string_view text, std::size_t max_chars = kWholeText);

}  // namespace morvane
