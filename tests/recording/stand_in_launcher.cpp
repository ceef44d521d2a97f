// Starts the program named by its first argument as a child process, writes the child's process id to
// the file named by its second argument, and exits at once without releasing the child: it shows what
// happens to a child whose owner ends without running any clean-up.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/child_process.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  auto started = morvane::platform::start_child_process(std::filesystem::path(argv[1]), {});
  if (!started.process) return 3;
  {
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary | std::ios::trunc);
    out << started.process->id() << "\n";
  }
  // Ends the process here: no destructor runs, the system closes every handle it held.
  ::ExitProcess(0);
}
