/*
 * Compares the argument lists built for ffmpeg with the expected ones, word by word, for window
 * capture on Windows and on X11. No encoder is started: the functions under test only turn a
 * window handle and an output path into arguments. Later tests go through EncoderPlatform, which
 * adds the program's file name and turns away handles of another kind with a text.
 */
#include "recording/encoder_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace morvane::recording {
namespace {

using Args = std::vector<std::string>;
// Rounds width and height up to even numbers, as yuv420p stores colour at half size both ways and
// libx264 rejects odd sizes. A width of 801 becomes ceil(400.5) * 2 = 802, while 800 stays.
const std::string kPad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

TEST(EncoderCommand, WindowsCapturesTheWindowByHandle) {
  const std::string out = "C:\\Games\\Morvane\\recordings\\Morvane_20231303_000000.mp4";
  // Order matters: ffmpeg applies options to the next file named, so those before -i concern the
  // capture and those after it the output.
  const Args expected = {"-f",       "gdigrab",  "-framerate", "30",        "-draw_mouse", "0",
                         "-i",       "hwnd=-42", "-vf",        kPad,        "-r",          "30",
                         "-c:v",     "libx264",  "-preset",    "ultrafast", "-crf",        "23",
                         "-pix_fmt", "yuv420p",  "-y",         out};
  EXPECT_EQ(gdigrab_arguments(-42, out), expected);
}

TEST(EncoderCommand, WindowsKeepsTheEighteenArgumentsInOrderAroundTheFilterAndTheOutputRate) {
  const std::string out = "out.mp4";
  Args args = gdigrab_arguments(131844, out);
  // 18 plain arguments plus two pairs of option and value.
  ASSERT_EQ(args.size(), 22u);
  // Without the filter and output-rate pairs the command line is the plain capture-and-encode one,
  // argument by argument.
  for (const auto& [option, value] : {std::pair<std::string, std::string>{"-vf", kPad}, {"-r", "30"}}) {
    auto at = std::find(args.begin(), args.end(), option);
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), value);
    // Removes the option together with its value. The iterator is invalid afterwards, so each
    // round searches again.
    args.erase(at, at + 2);
  }
  const Args eighteen = {"-f",   "gdigrab",     "-framerate", "30",      "-draw_mouse", "0",
                         "-i",   "hwnd=131844", "-c:v",       "libx264", "-preset",     "ultrafast",
                         "-crf", "23",          "-pix_fmt",   "yuv420p", "-y",          out};
  EXPECT_EQ(args, eighteen);
}

TEST(EncoderCommand, WindowsHandleIsASignedDecimal) {
  const struct {
    std::int64_t hwnd;
    std::string input;
  } cases[] = {
      {0, "hwnd=0"},
      {1, "hwnd=1"},
      {-1, "hwnd=-1"},
      {0x1F2E3D, "hwnd=2043453"},
      {INT64_MAX, "hwnd=9223372036854775807"},
      {INT64_MIN, "hwnd=-9223372036854775808"},
  };
  for (const auto& c : cases) {
    // Index 7 is the value after -i, behind three pairs of capture options and -i itself.
    EXPECT_EQ(gdigrab_arguments(c.hwnd, "o.mp4")[7], c.input) << c.hwnd;
  }
}

TEST(EncoderCommand, LinuxCapturesTheX11WindowOnItsDisplay) {
  const std::string out = "/opt/morvane/recordings/Morvane_19700101_000000.mp4";
  const Args expected = {"-f",         "x11grab",  "-framerate", "30",      "-draw_mouse", "0",
                         "-window_id", "27262979", "-i",         ":99",     "-vf",         kPad,
                         "-r",         "30",       "-c:v",       "libx264", "-preset",     "ultrafast",
                         "-crf",       "23",       "-pix_fmt",   "yuv420p", "-y",          out};
  // 0x1a00003 is 27262979 in decimal. The window id goes before -i because it is an option of the
  // capture.
  EXPECT_EQ(x11grab_arguments(0x1a00003, ":99", out), expected);
  // The largest 32-bit id must stay positive and not turn into -1.
  EXPECT_EQ(x11grab_arguments(4294967295ul, "localhost:10.0", out)[7], "4294967295");
  EXPECT_EQ(x11grab_arguments(4294967295ul, "localhost:10.0", out)[9], "localhost:10.0");
}

// Spaces, quotes and shell characters stay untouched: the path is one list element, and quoting
// added here would become part of the file name.
TEST(EncoderCommand, OutputPathIsOneArgumentAsGiven) {
  const std::string out = "/tmp/a b/\"quoted\" $(x) ;*/Morvane_1.mp4";
  EXPECT_EQ(x11grab_arguments(1, ":0", out).back(), out);
  EXPECT_EQ(gdigrab_arguments(1, out).back(), out);
}

TEST(EncoderCommand, EachPlatformTakesOnlyItsOwnHandleKind) {
  using platform::NativeHandle;
  const EncoderPlatform win = win32_encoder_platform();
  const EncoderPlatform x11 = x11_encoder_platform();
  EXPECT_EQ(win.encoder_file, "ffmpeg.exe");
  EXPECT_EQ(win.not_found_text, "ffmpeg.exe not found next to application");
  EXPECT_EQ(x11.encoder_file, "ffmpeg");
  EXPECT_EQ(x11.not_found_text, "ffmpeg not found next to application");

  // The result holds either arguments or an error text, and the comparison also checks which of
  // the two it is. A matching handle must give the same list as a direct call to that platform's
  // function.
  const struct {
    const EncoderPlatform* platform;
    NativeHandle handle;
    std::variant<Args, std::string> expected;
  } cases[] = {
      {&win, platform::Win32Handle{77}, gdigrab_arguments(77, "v.mp4")},
      {&win, platform::X11Handle{5, ":0"}, std::string("Not a Win32 window")},
      {&win, platform::OtherHandle{"wayland"}, std::string("Not a Win32 window")},
      {&x11, platform::X11Handle{5, ":7"}, x11grab_arguments(5, ":7", "v.mp4")},
      {&x11, platform::Win32Handle{77}, std::string("Not an X11 window")},
      {&x11, platform::OtherHandle{"wayland"}, std::string("Not an X11 window")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.platform->arguments(c.handle, "v.mp4"), c.expected) << c.platform->encoder_file;
  }
}

TEST(EncoderCommand, ThisBuildUsesItsPlatformsEncoder) {
#ifdef _WIN32
  EXPECT_EQ(native_encoder_platform().encoder_file, "ffmpeg.exe");
#else
  EXPECT_EQ(native_encoder_platform().encoder_file, "ffmpeg");
  EXPECT_EQ(native_encoder_platform().wrong_kind_text, "Not an X11 window");
#endif
}

}  // namespace
}  // namespace morvane::recording
