// Paths as text for the page and the log: UTF-8, with every sequence that is not valid text replaced
// by U+FFFD (one replacement per maximal invalid subsequence, as the Unicode standard recommends).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace morvane::recording {

// Bytes read as UTF-8.
std::string lossy_utf8(std::string_view bytes);

// UTF-16 code units converted to UTF-8; unpaired surrogates become U+FFFD.
std::string lossy_utf16(std::u16string_view units);

// The text of a path in its native encoding (bytes on POSIX, UTF-16 on Windows). A template so that
// only the branch of this platform's encoding is compiled.
template <class Path = std::filesystem::path>
std::string path_text(const Path& path) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    return lossy_utf8(path.native());
  } else {
    const auto& native = path.native();
    return lossy_utf16(std::u16string(native.begin(), native.end()));
  }
}

}  // namespace morvane::recording
