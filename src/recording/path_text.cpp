/*
 * Converts path bytes or UTF-16 units to valid UTF-8, never failing on bad input. The byte version
 * copies valid sequences unchanged and swaps broken ones for the replacement character; the UTF-16
 * version joins surrogate pairs and re-encodes each code point. The result is for display: once
 * something is replaced, the original path cannot be recovered from it.
 */
#include "recording/path_text.h"

#include <cstdint>

namespace morvane::recording {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Expects a code point up to U+10FFFF and does not check for surrogates, so callers filter them
// first. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  while (i < n) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (excludes overlong forms,
    // surrogates and values above U+10FFFF).
    std::size_t length = 0;
    // Only the second byte's range ever narrows. For ED the upper limit is 9F, so ED A0 80 (a
    // surrogate) fails at A0.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3, high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4, high = 0x8F;
    }
    // No length was set: a stray continuation byte, C0, C1, or F5 and above. One byte is replaced
    // and skipped.
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    bool valid = true;
    for (std::size_t pos = 1; pos < length; ++pos, ++k) {
      const std::uint8_t lo = pos == 1 ? low : 0x80;
      const std::uint8_t hi = pos == 1 ? high : 0xBF;
      // The failing byte is not consumed, as k stays on it and it is read again as a lead. E2 82
      // 41 therefore gives one replacement followed by "A". Running off the end of the input
      // counts as a failure too.
      if (k >= n || at(k) < lo || at(k) > hi) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);  // the maximal valid prefix [i, k) counts as one error
    }
    i = k;
  }
  return out;
}

std::string lossy_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment below skips
      // the low half, which would otherwise be replaced as unpaired.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace morvane::recording
