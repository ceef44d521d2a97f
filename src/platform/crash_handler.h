// Evidence of a crash of this process. POSIX: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// writes a short text report (the signal, the faulting address, a backtrace of the faulting thread) and
// then the signal's default action runs as if nothing had been installed (the same exit status, a core
// file as the system decides). Windows: an unhandled exception writes a minidump (MiniDumpNormal |
// MiniDumpWithThreadInfo) and the process ends with the exception code as its exit status.
// Only this process: the web engine's own processes are not ours.
#pragma once

#include <filesystem>

namespace morvane::platform {

// Installs the handler; `report` is the file it writes (created then, never overwritten; its folder must
// exist). Everything the handler needs is prepared here, so that it allocates nothing and (POSIX) calls
// only async-signal-safe functions. False when it could not be installed.
bool install_crash_handler(const std::filesystem::path& report);

}  // namespace morvane::platform
