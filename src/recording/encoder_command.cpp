/*
 * Builds the encoder's argument list from a window handle and an output name, without starting
 * anything. Each platform's builder writes the capture options and then adds the shared encoding
 * options. EncoderPlatform carries its kind as data, so either platform's choice can be exercised
 * on any build; only native_encoder_platform() depends on the compile target.
 */
#include "recording/encoder_command.h"

namespace morvane::recording {
namespace {

// The options after the input, the same on every platform.
void append_encoding(std::vector<std::string>& args, const std::string& output) {
  // Order matters to ffmpeg: options apply to the next file named, so these must follow the input
  // and precede the output, which comes last.
  args.insert(args.end(),
              {"-vf", std::string(kEvenSizeFilter), "-r", std::string(kFrameRate), "-c:v", "libx264",
               "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p", "-y", output});
}

}  // namespace

std::vector<std::string> gdigrab_arguments(std::int64_t hwnd, const std::string& output) {
  // The frame rate and pointer options stand before "-i" because they configure the capture; a
  // handle of 1234 becomes the input "hwnd=1234".
  std::vector<std::string> args = {"-f",          "gdigrab", "-framerate", std::string(kFrameRate),
                                   "-draw_mouse", "0",       "-i",         "hwnd=" + std::to_string(hwnd)};
  append_encoding(args, output);
  return args;
}

std::vector<std::string> x11grab_arguments(unsigned long window, const std::string& display,
                                           const std::string& output) {
  // Here the input is the display, and the window is picked by a separate option that must also
  // precede "-i".
  std::vector<std::string> args = {"-f",          "x11grab", "-framerate", std::string(kFrameRate),
                                   "-draw_mouse", "0",       "-window_id", std::to_string(window),
                                   "-i",          display};
  append_encoding(args, output);
  return args;
}

std::variant<std::vector<std::string>, std::string> EncoderPlatform::arguments(
    const platform::NativeHandle& handle, const std::string& output) const {
  if (kind == Kind::kWin32) {
    if (const auto* win32 = std::get_if<platform::Win32Handle>(&handle))
      return gdigrab_arguments(win32->hwnd, output);
  } else {
    if (const auto* x11 = std::get_if<platform::X11Handle>(&handle))
      return x11grab_arguments(x11->window, x11->display, output);
  }
  // Reached when the handle holds a different alternative than this kind expects, including a
  // HandleError.
  return wrong_kind_text;
}

EncoderPlatform win32_encoder_platform() {
  return EncoderPlatform{"ffmpeg.exe", "ffmpeg.exe not found next to application", "Not a Win32 window",
                         EncoderPlatform::Kind::kWin32};
}

EncoderPlatform x11_encoder_platform() {
  return EncoderPlatform{"ffmpeg", "ffmpeg not found next to application", "Not an X11 window",
                         EncoderPlatform::Kind::kX11};
}

EncoderPlatform native_encoder_platform() {
#ifdef _WIN32
  return win32_encoder_platform();
#else
  return x11_encoder_platform();
#endif
}

}  // namespace morvane::recording
