/*
 * Encodes with the JSON library's dump, then copies the result byte by byte, swapping the two line
 * separators that dump leaves raw for their escapes.
 */
#include "util/json_literal.h"

#include <nlohmann/json.hpp>

namespace morvane {

std::string json_string_literal(std::string_view text) {
  std::string encoded =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  static constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
  static constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    std::string_view rest(encoded.data() + i, encoded.size() - i);
    if (rest.starts_with(kLineSeparator)) {
      out += "\\u2028";
      // The separator is three bytes: this skips two and the loop's ++i the third.
      i += 2;
    } else if (rest.starts_with(kParagraphSeparator)) {
      out += "\\u2029";
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

}  // namespace morvane
