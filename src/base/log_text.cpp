/*
 * Walks the text from front to back, decoding one UTF-8 character at a time and appending either
 * its original bytes or an ASCII escape. The decoder gives a length, which moves the position on,
 * and a code point, which decides on escaping. A length of zero makes the loop escape a single
 * byte and retry at the next one, so each pass moves forward even on malformed input.
 */
#include "base/log_text.h"

#include <algorithm>
#include <cstdint>

namespace morvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when the first byte
// does not start one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9 and pass; C0 80 decodes to 0, below the two-byte
  // minimum of 0x80, and is refused.
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

void append_u_escape(std::string& out, std::uint32_t code_point) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code_point >> shift) & 0xFu];
}

}  // namespace

std::string log_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), 256));
  std::size_t shown = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Tested only while input remains, so text of exactly `max_chars` characters gets no suffix.
    // An escape counts as one character, however long it is written.
    if (shown == max_chars) {
      out += "... (" + std::to_string(text.size()) + " bytes)";
      return out;
    }
    std::uint32_t code_point = 0;
    std::size_t length = utf8_sequence(text.substr(at), code_point);
    if (length == 0) {
      // Only one byte is consumed: E2 82 41 becomes "\xe2", "\x82" and then a plain "A".
      auto byte = static_cast<unsigned char>(text[at]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xFu];
      at += 1;
    } else {
      switch (code_point) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
              code_point == 0x2029) {
            append_u_escape(out, code_point);
          } else {
            out.append(text.substr(at, length));
          }
      }
      at += length;
    }
    ++shown;
  }
  return out;
}

}  // namespace morvane
