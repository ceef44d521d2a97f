// Saves a file over and over the way the application saves display.json, as a separate process, until a
// signal ends it:
//   save_loop <file> <letters> [--own-handlers]
// Every save writes {"mode":"<letters times m>","resolution":"1280x720"}. With --own-handlers the program
// ignores SIGHUP and handles SIGTERM itself, both set before the first save: the loop then ends after the
// save under way when SIGTERM arrives, with status 42. A failed save ends it with status 3.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace {

volatile sig_atomic_t terminated = 0;

void on_terminate(int) {
  terminated = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool own_handlers = argc > 3 && std::strcmp(argv[3], "--own-handlers") == 0;
  const std::string text =
      R"({"mode":")" + std::string(std::strtoul(argv[2], nullptr, 10), 'm') + R"(","resolution":"1280x720"})";
  if (own_handlers) {
    ::signal(SIGHUP, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_terminate;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  while (!terminated) {
    if (!morvane::platform::replace_file(argv[1], text)) ::_exit(3);
  }
  ::_exit(42);
}
