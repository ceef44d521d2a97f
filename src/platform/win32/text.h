// Text at the Win32 boundary: the core speaks UTF-8, Win32's wide calls speak UTF-16.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::platform::win32 {

// UTF-8 -> UTF-16. Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, "MESSAGE (os error N)" (the message without its
// trailing line break; "Unknown error" when the system has none).
std::string win32_error_text(std::uint32_t code);

}  // namespace morvane::platform::win32
