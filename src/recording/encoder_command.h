// The encoder's command line, as data, for each platform: capture one window at 30 frames per second
// without the mouse pointer, encode H.264 (libx264, ultrafast, quality 23, 4:2:0) and overwrite the
// output file. Both builders are compiled everywhere; the platform picks one at compile time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/window.h"

namespace morvane::recording {

// 4:2:0 H.264 needs an even width and height; the encoder refuses an odd-sized window outright.
// Padding by at most one pixel keeps every captured pixel and lets any window size record.
inline constexpr std::string_view kEvenSizeFilter = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

// The video's frame rate, the same as the capture rate and pinned on the output ("-r"): otherwise the
// encoder takes the rate it guesses from the first captured frames' times, which a capture that
// starts unevenly (a busy machine) can put at 59.94, and then fills the video with duplicated frames.
inline constexpr std::string_view kFrameRate = "30";

// Windows: gdigrab of the window `hwnd` (written as a signed decimal number).
std::vector<std::string> gdigrab_arguments(std::int64_t hwnd, const std::string& output);

// Linux: x11grab of the X11 window `window` (decimal id) on the X display `display` (for example ":99").
std::vector<std::string> x11grab_arguments(unsigned long window, const std::string& display,
                                           const std::string& output);

// What differs between the platforms: the encoder's file name beside the executable, the text when it
// is missing, and how a native window handle becomes the arguments.
struct EncoderPlatform {
  std::string encoder_file;     // "ffmpeg.exe" / "ffmpeg"
  std::string not_found_text;   // "<encoder_file> not found next to application"
  std::string wrong_kind_text;  // the handle is not a window this platform's capture can take

  enum class Kind { kWin32, kX11 } kind = Kind::kX11;

  // The arguments to record `handle` into `output`, or wrong_kind_text. A failed handle
  // (HandleError) is the caller's to report before this is asked.
  std::variant<std::vector<std::string>, std::string> arguments(const platform::NativeHandle& handle,
                                                                const std::string& output) const;
};

EncoderPlatform win32_encoder_platform();
EncoderPlatform x11_encoder_platform();
EncoderPlatform native_encoder_platform();  // the one this build runs on

}  // namespace morvane::recording
