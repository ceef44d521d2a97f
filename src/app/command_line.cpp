/*
 * Sorts the start arguments into one action plus the ones it does not know, and builds the texts
 * that go with them. Matching is exact and each argument stands alone, so none takes a value from
 * the next. Nothing here prints or keeps state: the caller writes the texts out and decides
 * whether to start the game.
 */
#include "app/command_line.h"

#include "base/app_config.h"
#include "base/build_config.h"
#include "base/log_text.h"

namespace morvane {

CommandLine read_command_line(const std::vector<std::string_view>& args) {
  CommandLine out;
  bool version = false, help = false;
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else {
      // Copied into a string of its own, so the result does not depend on the caller's views
      // staying valid.
      out.unknown.emplace_back(arg);
    }
  }
  // Decided after the loop, so the order of arguments does not matter: "--version x -h" gives
  // kHelp. The unknown "x" is then dropped, which keeps the list empty unless the action is kRun.
  if (help || version) {
    out.action = help ? CommandLine::Action::kHelp : CommandLine::Action::kVersion;
    out.unknown.clear();
  }
  return out;
}

std::string version_text() {
  return std::string(kProductName) + " " + std::string(kAppVersion);
}

std::string usage_text() {
  std::string text = version_text() + ": the desktop edition of the game " + std::string(kProductName) +
                     ".\n"
                     "\n"
                     "Usage: morvane [--version | --help]\n"
                     "\n"
                     "Started without options, it opens the game. The options print and start nothing:\n"
                     "  --version    the version\n"
                     "  --help, -h   this text\n"
                     "\n"
                     "Switches for the game's web team:\n"
                     "  MORVANE_WEB_INSPECTOR=1   the web inspector in the game window\n";
  // Added in the middle of the text, so the line stands with the other switches and before the
  // list of files.
  if (build::kDevSiteOverride)
    text += "  MORVANE_DEV_SITE=http://host:port   another site for this run (development builds)\n";
  text +=
      "\n"
      "Files:\n";
#ifdef _WIN32
  text +=
      "  settings     %APPDATA%\\Morvane\\display.json\n"
      "  logs         audio_debug.log and discord_debug.log in the program's folder\n"
      "  recordings   the recordings folder in the program's folder\n"
      "  web storage  %LOCALAPPDATA%\\com.morvane.app (the web view's profile and cache)\n";
#else
  text +=
      "  settings     $XDG_CONFIG_HOME/Morvane/display.json (default ~/.config/Morvane)\n"
      "  logs         audio_debug.log and discord_debug.log beside the program; the installed copy\n"
      "               writes them to $XDG_DATA_HOME/Morvane (default ~/.local/share/Morvane)\n"
      "  recordings   the recordings folder beside them\n"
      "  web storage  $XDG_DATA_HOME/Morvane/web (default ~/.local/share/Morvane/web)\n"
      "  web cache    $XDG_CACHE_HOME/Morvane (default ~/.cache/Morvane)\n";
#endif
  return text;
}

std::string unknown_argument_line(std::string_view argument) {
  return "morvane: ignoring the unknown argument " + log_text(argument, 200) +
         " (morvane --help lists the options)";
}

}  // namespace morvane
