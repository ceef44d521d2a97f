// Stand-ins for the encoder, built for the platform under test. Every one writes beside itself
// (UTF-8): its arguments, one per line, exactly as the C runtime handed them to it ("encoder.args"),
// its working folder ("encoder.cwd"), the variable MORVANE_CHILD_TEST of its environment
// ("encoder.env"), on Windows the kinds of its standard handles ("encoder.std"), and last its process
// id ("encoder.pid").
// Then, by build:
//   STAND_IN_OBEDIENT  reads its standard input, keeping a copy of what it read ("encoder.stdin",
//                      written before it exits); on "q" it notes "got-q", waits
//                      MORVANE_FINISH_DELAY_MS (default 200), writes "video" to the file named by its
//                      last argument, notes "finished" and exits 0; at the end of input it notes "eof"
//                      and exits 1. Notes go to "encoder.events".
//   STAND_IN_DEAF      never reads its input, ignores SIGTERM where there is one, writes "ready" and
//                      runs until it is killed.
//   STAND_IN_QUITTER   closes its input, writes "ready", waits MORVANE_QUIT_DELAY_MS (default 0),
//                      creates the file named by its last argument empty when MORVANE_QUIT_EMPTY_FILE
//                      is set (as an encoder does that opens its output and fails), and exits 3.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

struct Invocation {
  fs::path folder;                // where the program lies
  std::vector<std::string> args;  // UTF-8
  fs::path last_arg;              // the last argument as a path
};

#ifdef _WIN32
std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

fs::path own_folder() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer).parent_path();
}

std::string text_of(const fs::path& path) {
  return utf8(path.native());
}

long own_pid() {
  return static_cast<long>(::GetCurrentProcessId());
}

void sleep_ms(long ms) {
  ::Sleep(static_cast<DWORD>(ms));
}
#else
fs::path own_folder() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string text_of(const fs::path& path) {
  return path.native();
}

long own_pid() {
  return static_cast<long>(::getpid());
}

void sleep_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
#endif

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void note(const Invocation& self, const std::string& event) {
  std::ofstream out(self.folder / "encoder.events", std::ios::binary | std::ios::app);
  out << event << '\n';
}

void record(const Invocation& self) {
  std::string args;
  for (const auto& arg : self.args) args += arg + "\n";
  write_file(self.folder / "encoder.args", args);
  write_file(self.folder / "encoder.cwd", text_of(fs::current_path()) + "\n");
  const char* variable = std::getenv("MORVANE_CHILD_TEST");
  write_file(self.folder / "encoder.env", variable ? variable : "");
#ifdef _WIN32
  auto kind = [](DWORD which) {
    switch (::GetFileType(::GetStdHandle(which))) {
      case FILE_TYPE_PIPE:
        return std::string("pipe");
      case FILE_TYPE_CHAR:
        return std::string("char");
      case FILE_TYPE_DISK:
        return std::string("disk");
      default:
        return std::string("none");
    }
  };
  write_file(self.folder / "encoder.std",
             kind(STD_INPUT_HANDLE) + " " + kind(STD_OUTPUT_HANDLE) + " " + kind(STD_ERROR_HANDLE) + "\n");
#endif
  // Last: once it exists, everything above has been written.
  write_file(self.folder / "encoder.pid", std::to_string(own_pid()) + "\n");
}

[[maybe_unused]] int obedient(const Invocation& self) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);  // the bytes as sent, no line-end translation
#endif
  std::string input;
  for (int c; (c = std::getchar()) != EOF;) {
    input.push_back(static_cast<char>(c));
    if (c != 'q') continue;
    write_file(self.folder / "encoder.stdin", input);
    note(self, "got-q");
    const char* delay = std::getenv("MORVANE_FINISH_DELAY_MS");
    sleep_ms(delay ? std::atol(delay) : 200);
    write_file(self.last_arg, "video");
    note(self, "finished");
    return 0;
  }
  write_file(self.folder / "encoder.stdin", input);
  note(self, "eof");
  return 1;
}

[[maybe_unused]] int deaf(const Invocation& self) {
#ifndef _WIN32
  ::signal(SIGTERM, SIG_IGN);
#endif
  write_file(self.folder / "ready", "\n");
  for (;;) sleep_ms(50);
}

[[maybe_unused]] int quitter(const Invocation& self) {
  std::fclose(stdin);
  write_file(self.folder / "ready", "\n");
  if (const char* delay = std::getenv("MORVANE_QUIT_DELAY_MS")) sleep_ms(std::atol(delay));
  if (std::getenv("MORVANE_QUIT_EMPTY_FILE")) write_file(self.last_arg, "");
  return 3;
}

int run(const Invocation& self) {
  record(self);
#if defined(STAND_IN_OBEDIENT)
  return obedient(self);
#elif defined(STAND_IN_DEAF)
  return deaf(self);
#elif defined(STAND_IN_QUITTER)
  return quitter(self);
#else
#error "choose the stand-in's behaviour"
#endif
}

}  // namespace

#ifdef _WIN32
// The wide entry point: the C runtime splits the command line into UTF-16 arguments.
int wmain(int argc, wchar_t** argv) {
  Invocation self;
  self.folder = own_folder();
  for (int i = 1; i < argc; ++i) self.args.push_back(utf8(argv[i]));
  if (argc > 1) self.last_arg = fs::path(argv[argc - 1]);
  return run(self);
}
#else
int main(int argc, char** argv) {
  Invocation self;
  self.folder = own_folder();
  for (int i = 1; i < argc; ++i) self.args.emplace_back(argv[i]);
  if (argc > 1) self.last_arg = fs::path(argv[argc - 1]);
  return run(self);
}
#endif
