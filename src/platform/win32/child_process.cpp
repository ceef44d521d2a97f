#include "platform/child_process.h"
#include "platform/process_info.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/text.h"
#include "platform/windows_command_line.h"

namespace morvane::platform {
namespace {

// How long one write may wait for the child to make room in the pipe. Past it the write is cancelled
// and fails, as a non-blocking write to a full pipe does on POSIX: the caller is never held for long.
constexpr DWORD kWriteLimitMs = 200;

// How long the destructor waits for a child it has just stopped.
constexpr DWORD kReleaseWaitMs = 5000;

// The exit code a terminated or killed child reports. Windows has no gentler request than
// TerminateProcess for a windowless process reached through its handle, so both use it.
constexpr UINT kStoppedExitCode = 1;

// A handle closed on every path.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

ChildStart failure(DWORD code) {
  return ChildStart{nullptr, os_error_text(static_cast<int>(code))};
}

ChildStart last_error_failure() {
  return failure(::GetLastError());
}

class Win32ChildProcess final : public ChildProcess {
 public:
  Win32ChildProcess(Handle process, Handle job, Handle stdin_write, Handle write_event, DWORD pid)
      : process_(std::move(process)),
        job_(std::move(job)),
        stdin_(std::move(stdin_write)),
        write_event_(std::move(write_event)),
        pid_(pid) {}
  Win32ChildProcess(const Win32ChildProcess&) = delete;
  Win32ChildProcess& operator=(const Win32ChildProcess&) = delete;

  // Closing the job last also ends whatever the child started itself.
  ~Win32ChildProcess() override {
    close_stdin();
    if (!exited()) {
      ::TerminateProcess(process_.get(), kStoppedExitCode);
      ::WaitForSingleObject(process_.get(), kReleaseWaitMs);
    }
    process_.reset();
    job_.reset();
  }

  bool write_stdin(std::string_view data) override {
    // An exited child's pipe may still accept data for a moment (its handles close after the process
    // object is signalled), so the process state is asked first.
    if (!stdin_ || exited()) return false;
    while (!data.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
      OVERLAPPED overlapped{};
      overlapped.hEvent = write_event_.get();
      DWORD written = 0;
      if (!::WriteFile(stdin_.get(), data.data(), chunk, nullptr, &overlapped)) {
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        if (::WaitForSingleObject(write_event_.get(), kWriteLimitMs) != WAIT_OBJECT_0) {
          ::CancelIoEx(stdin_.get(), &overlapped);
        }
        // Waits for the write or its cancellation to complete; the buffer must outlive it.
        if (!::GetOverlappedResult(stdin_.get(), &overlapped, &written, TRUE)) return false;
      } else if (!::GetOverlappedResult(stdin_.get(), &overlapped, &written, FALSE)) {
        return false;
      }
      if (written == 0) return false;
      data.remove_prefix(written);
    }
    return true;
  }

  void close_stdin() override { stdin_.reset(); }

  bool wait_for(std::chrono::milliseconds limit) override {
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
    return ::WaitForSingleObject(process_.get(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  }

  std::optional<ExitStatus> exit_status() const override {
    DWORD code = 0;
    if (!exited() || !::GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return ExitStatus{false, static_cast<std::uint32_t>(code)};
  }
  bool terminate() override { return stop(); }
  bool kill() override { return stop(); }
  long id() const override { return static_cast<long>(pid_); }

 private:
  bool exited() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  // The handle keeps the process id reserved, so it cannot name another process; an exited child is
  // not stopped again.
  bool stop() { return !exited() && ::TerminateProcess(process_.get(), kStoppedExitCode) != 0; }

  Handle process_;
  Handle job_;
  Handle stdin_;
  Handle write_event_;
  DWORD pid_;
};

// The standard-input pipe: the parent's end writes overlapped (so a full pipe can be given up on),
// the child's end is an ordinary synchronous handle, inheritable so that it can be handed over.
struct StdinPipe {
  Handle parent_write;
  Handle child_read;
};

bool make_stdin_pipe(StdinPipe& pipe) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\morvane-child-stdin-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter.fetch_add(1)) + L"-" +
                            std::to_wstring(::GetTickCount64());
  pipe.parent_write = Handle(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 0, 0,
      nullptr));
  if (!pipe.parent_write) return false;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.child_read = Handle(::CreateFileW(name.c_str(), GENERIC_READ, 0, &inheritable, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(pipe.child_read);
}

// The attribute list that limits inheritance to the given handles, released on every path.
class HandleList {
 public:
  bool init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size / sizeof(std::uint64_t) + 1);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return false;
    }
    return ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       count * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~HandleList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<std::uint64_t> storage_;  // 8-byte aligned
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

ChildStart start_child_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // A job that ends its processes when its last handle closes: the child cannot outlive us, even
  // when we end without running any destructor.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return last_error_failure();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return last_error_failure();
  }

  StdinPipe pipe;
  if (!make_stdin_pipe(pipe)) return last_error_failure();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_device(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_device) return last_error_failure();
  Handle write_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!write_event) return last_error_failure();

  // Only these two handles reach the child, whatever else of ours is inheritable.
  HANDLE inherited[] = {pipe.child_read.get(), null_device.get()};
  HandleList handle_list;
  if (!handle_list.init(inherited, 2)) return last_error_failure();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = pipe.child_read.get();
  startup.StartupInfo.hStdOutput = null_device.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = handle_list.get();

  // The program is named exactly (no search); the command line repeats it for the child's argv[0].
  const std::wstring application = program.wstring();
  std::wstring command_line = win32::widen(windows_command_line(win32::narrow(application), args));
  PROCESS_INFORMATION info{};
  // Suspended until it belongs to the job, so that nothing it starts escapes the job.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    return last_error_failure();
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  pipe.child_read.reset();
  null_device.reset();

  if (!::AssignProcessToJobObject(job.get(), process.get()) || ::ResumeThread(thread.get()) == DWORD(-1)) {
    const DWORD code = ::GetLastError();
    ::TerminateProcess(process.get(), kStoppedExitCode);
    ::WaitForSingleObject(process.get(), kReleaseWaitMs);
    return failure(code);
  }
  return ChildStart{
      std::make_unique<Win32ChildProcess>(std::move(process), std::move(job), std::move(pipe.parent_write),
                                          std::move(write_event), info.dwProcessId),
      {}};
}

}  // namespace morvane::platform
