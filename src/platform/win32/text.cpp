/*
 * Converts between UTF-8 and UTF-16 and turns Windows error codes into readable text. Both
 * conversions call the API twice, first for the length and then to fill a string of that size, and
 * return an empty string if the input is empty or the length call fails.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include "platform/child_process.h"

namespace morvane::platform::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return {};
  // With an explicit input length, n counts no terminator: the two bytes of "é" give n = 1.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string win32_error_text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = (n > 0 && buffer) ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  // System messages usually end in a line break, which would split the result: code 5 becomes
  // "Access is denied. (os error 5)" on an English system.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  std::string text = message.empty() ? std::string("Unknown error") : narrow(message);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace morvane::platform::win32
