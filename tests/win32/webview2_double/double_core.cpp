/*
 * Ties the double to one UI thread through a message-only window and drives it from that window's
 * messages. A job is queued and announced by a posted message, so it runs from the loop; a timer
 * on the same window reads new lines of the command file and hands each parsed one to the runner.
 * Both paths report through one log, whose lock also numbers the lines. bind_ui_thread has to come
 * before start_commands and later, since without the window no timer is set and no job is
 * delivered.
 */
#include "double_core.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace wv2_double {
namespace {

constexpr UINT kRunJob = WM_APP + 1;
constexpr UINT_PTR kCommandTimer = 1;
constexpr UINT kCommandPollMs = 20;

std::wstring environment_text(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  // On success the length leaves out the terminator; a value that does not fit reports the size it
  // needs, and is treated like an unset one.
  if (length == 0 || length >= 32768) return {};
  return std::wstring(buffer, length);
}

// Opened by the first record, so the variable must be set before that. With no path, or a file
// that cannot be opened, file stays null and lines are numbered but not written.
struct Log {
  std::mutex mutex;
  FILE* file = nullptr;
  unsigned long long seq = 0;
  Log() {
    std::wstring path = environment_text(L"MORVANE_WV2_DOUBLE_LOG");
    if (!path.empty()) file = _wfopen(path.c_str(), L"ab");
  }
};

Log& log() {
  static Log instance;
  return instance;
}

// No thread has the id 0, so until bind_ui_thread runs every thread counts as the wrong one.
std::atomic<DWORD> ui_thread{0};
HWND window = nullptr;

std::mutex jobs_mutex;
std::deque<std::function<void()>> jobs;

std::wstring command_path;
// Bytes of the command file already read. command_rest holds the unfinished line after them, so a
// poll never reads the same byte twice.
long long command_offset = 0;
std::string command_rest;
std::function<void(const nlohmann::json&)> command_runner;

// Suppose the file holds {"a":1}, a line break and {"b" when polled: 12 bytes are read, the first
// command runs and {"b" is kept. The next poll seeks to 12 and appends the rest of that line.
void poll_commands() {
  if (command_path.empty() || !command_runner) return;
  FILE* file = _wfopen(command_path.c_str(), L"rb");
  if (!file) return;
  std::string added;
  if (_fseeki64(file, command_offset, SEEK_SET) == 0) {
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) added.append(buffer, got);
  }
  fclose(file);
  command_offset += static_cast<long long>(added.size());
  command_rest += added;
  // Whole lines only: the driver may be half-way through writing the last one.
  size_t end = 0;
  while ((end = command_rest.find('\n')) != std::string::npos) {
    std::string line = command_rest.substr(0, end);
    // Removed before it runs, so the line is not taken again if the runner comes back here through
    // a nested message loop.
    command_rest.erase(0, end + 1);
    if (line.empty()) continue;
    nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
    if (command.is_discarded()) {
      record({{"error", "unreadable command"}, {"text", line}});
      continue;
    }
    record({{"stimulus", command}});
    command_runner(command);
  }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunJob) {
    std::function<void()> job;
    {
      // The lock covers only the removal. A job may call later itself, which would deadlock if the
      // mutex were still held while it runs.
      std::lock_guard lock(jobs_mutex);
      if (jobs.empty()) return 0;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
    return 0;
  }
  if (message == WM_TIMER && wparam == kCommandTimer) {
    poll_commands();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Each failure is logged and gives an empty object, so callers can look up keys without first
// checking the type.
nlohmann::json read_settings() {
  std::wstring path = environment_text(L"MORVANE_WV2_DOUBLE_SCENARIO");
  if (path.empty()) {
    record({{"error", "MORVANE_WV2_DOUBLE_SCENARIO is not set"}});
    return nlohmann::json::object();
  }
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
  if (!file || value.is_discarded() || !value.is_object()) {
    record({{"error", "the case settings cannot be read"}, {"path", narrow(path.c_str())}});
    return nlohmann::json::object();
  }
  return value;
}

}  // namespace

void record(nlohmann::json line) {
  Log& out = log();
  std::lock_guard lock(out.mutex);
  // Numbered under the lock that also covers the write, so the order of the lines in the file
  // agrees with seq.
  line["seq"] = ++out.seq;
  line["thread"] = GetCurrentThreadId();
  line["ui"] = GetCurrentThreadId() == ui_thread.load();
  if (!out.file) return;
  // Invalid UTF-8 is replaced here; the default handler would throw. The json type sorts its keys,
  // so the text has them in alphabetical order whatever order the caller gave.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  fwrite(text.data(), 1, text.size(), out.file);
  // Flushed line by line so that a test can read the log while the double still has it open.
  fflush(out.file);
}

const nlohmann::json& settings() {
  static const nlohmann::json value = read_settings();
  return value;
}

void bind_ui_thread() {
  // The first thread to bind stays the UI thread; once the window exists, later calls change
  // nothing.
  if (window) return;
  ui_thread = GetCurrentThreadId();
  HINSTANCE module = nullptr;
  // Finds the module that contains window_proc, which is the DLL and not the test's executable.
  // The reference count is left alone, so there is no handle to free.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&window_proc), &module);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = L"MorvaneWebView2Double";
  RegisterClassW(&window_class);
  // A message-only window: its posted messages reach the thread's loop, as the runtime's callbacks do.
  window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                           nullptr);
  if (!window) record({{"error", "the double's message window cannot be created"}});
}

bool on_ui_thread() {
  return GetCurrentThreadId() == ui_thread.load();
}

bool wrong_thread(const char* method) {
  if (on_ui_thread()) return false;
  record({{"call", method}, {"wrong_thread", true}, {"answer", "RPC_E_WRONG_THREAD"}});
  return true;
}

// Posts one message for each queued job, and each message takes one from the front, which keeps
// the order. The job is queued first so that the message finds it.
void later(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex);
    jobs.push_back(std::move(job));
  }
  if (!window || !PostMessageW(window, kRunJob, 0, 0))
    record({{"error", "a delivery could not be posted to the UI thread"}});
}

// Call it on the UI thread: the timer belongs to that thread's window, and no lock guards the
// command state.
void start_commands(std::function<void(const nlohmann::json&)> run) {
  command_runner = std::move(run);
  const nlohmann::json& all = settings();
  if (!all.contains("commands") || !all["commands"].is_string()) {
    record({{"error", "the case settings name no command file"}});
    return;
  }
  command_path = widen(all["commands"].get<std::string>());
  if (window) SetTimer(window, kCommandTimer, kCommandPollMs, nullptr);
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

HRESULT hresult_from(const nlohmann::json& value) {
  static const std::pair<const char*, HRESULT> kNames[] = {
      {"S_OK", S_OK},
      {"E_FAIL", E_FAIL},
      {"E_ABORT", E_ABORT},
      {"E_UNEXPECTED", E_UNEXPECTED},
      {"E_ACCESSDENIED", E_ACCESSDENIED},
      {"ERROR_FILE_NOT_FOUND", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"ERROR_INVALID_STATE", HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
  };
  if (!value.is_string()) return E_UNEXPECTED;
  std::string text = value.get<std::string>();
  for (const auto& [name, hr] : kNames) {
    if (text == name) return hr;
  }
  // Read as unsigned, since 0x80004005 is too large for a signed 32-bit number; the cast then
  // gives the negative HRESULT.
  return static_cast<HRESULT>(std::stoul(text, nullptr, 16));
}

std::string narrow(const wchar_t* text) {
  if (!text) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The length counts the terminator: "ab" gives 3 and a string of 2. An empty text gives 1 and a
  // failed conversion 0.
  if (length <= 1) return {};
  std::string out(static_cast<size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // With an explicit size no terminator is counted and embedded NULs are kept. A size of 0 would
  // be an error, hence the early return above.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four groups of 6. "Ma" gives 0x4D6100, then 19, 22 and 4,
    // so "TWE" and one "=" for the absent byte. The unsigned casts keep bytes from 0x80 up from
    // spreading their sign bit.
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
  }
  return out;
}

}  // namespace wv2_double
