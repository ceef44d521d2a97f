// The double's own rules, on the DLL as built: callbacks come later from the loop, never inside the call;
// a call from another thread is refused; an unmodelled method answers E_NOTIMPL and is logged; a later
// interface version is refused; an absent runtime answers as the loader does. Each test is a process of
// its own (the double binds its UI thread once).
#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// Turns a rooted Unix path into the form Wine's usual Z: drive gives it: /tmp/a becomes Z:\tmp\a.
// A path that starts with a drive letter is returned unchanged.
std::wstring windows_path(const std::filesystem::path& path) {
  std::wstring text = path.wstring();
  if (!text.empty() && text[0] == L'/') {
    for (auto& c : text) c = c == L'/' ? L'\\' : c;
    text = L"Z:" + text;
  }
  return text;
}

// Wraps a lambda as a COM completion handler. The count starts at 1 for the test that created it,
// which gives that reference up with Release once the callback has come; the object deletes itself
// when the last holder lets go.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  // Grants whatever interface is asked for, without looking at the id.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> count_{1};
};

using EnvironmentHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerHandler =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Loads the DLL with its settings and log in a fresh folder, and calls it through its two exports
// as a client would. A test calls load first, since the export pointers are null until then;
// environment and pump_until then supply the creating thread and its message loop.
class DoubleTest : public ::testing::Test {
 protected:
  // Loads the double with case settings `settings` (JSON text; the command file is added).
  void load(const std::string& settings_text) {
    commands_ = dir_.path() / "commands.jsonl";
    // Creates the file empty, so the double's polling has something to open.
    std::ofstream(commands_).close();
    std::string settings = settings_text;
    // Inserted before the last brace, which closes the outer object: {"a": {}} becomes {"a": {},
    // "commands": "..."}. The comma requires settings_text to have at least one member already.
    settings.insert(settings.rfind('}'), ", \"commands\": \"" + escaped(windows_path(commands_)) + "\"");
    std::ofstream(dir_.path() / "case.json") << settings;
    log_ = dir_.path() / "double.jsonl";
    // Both variables are set before the DLL is loaded, because the double reads each of them once
    // and keeps the result.
    SetEnvironmentVariableW(L"MORVANE_WV2_DOUBLE_LOG", windows_path(log_).c_str());
    SetEnvironmentVariableW(L"MORVANE_WV2_DOUBLE_SCENARIO", windows_path(dir_.path() / "case.json").c_str());
    std::wstring dll = windows_path(MORVANE_WV2_DOUBLE_DLL);
    module_ = LoadLibraryW(dll.c_str());
    ASSERT_NE(module_, nullptr) << "cannot load the double";
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types.
    get_version_ = reinterpret_cast<GetVersion>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
    create_ = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_NE(get_version_, nullptr);
    ASSERT_NE(create_, nullptr);
  }

  // Dispatches this thread's messages until `done` holds, for at most 10 s.
  static bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Wakes on a message or after 50 ms, so a condition that no message announces is still
      // noticed. The queue is then drained completely, because this wait does not return for
      // messages that were already seen and left there.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
  }

  // A running environment, created on this thread.
  ICoreWebView2Environment* environment() {
    ICoreWebView2Environment* created = nullptr;
    bool called = false;
    auto* handler = new EnvironmentHandler([&](HRESULT result, ICoreWebView2Environment* environment) {
      called = true;
      EXPECT_EQ(result, S_OK);
      // The pointer is only lent for the duration of the callback; this reference is the one the
      // caller receives.
      if (environment) environment->AddRef();
      created = environment;
      return S_OK;
    });
    EXPECT_EQ(create_(nullptr, L"C:\\profile", nullptr, handler), S_OK);
    // No message has been dispatched yet, so a completion seen here can only have run inside
    // create_.
    EXPECT_FALSE(called) << "the completion ran inside the call";
    EXPECT_TRUE(pump_until([&] { return called; }));
    handler->Release();
    return created;
  }

  // Can be used while the DLL is loaded and its log open, as each line is flushed when written.
  std::string log_text() const {
    std::ifstream file(log_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Doubles the backslashes for a JSON string: Z:\tmp becomes Z:\\tmp. Each character is cut to
  // one byte, so the path has to be ASCII.
  static std::string escaped(const std::wstring& path) {
    std::string out;
    for (wchar_t c : path) {
      if (c == L'\\')
        out += "\\\\";
      else
        out += static_cast<char>(c);
    }
    return out;
  }

  morvane::test::TempDir dir_;
  std::filesystem::path commands_;
  std::filesystem::path log_;
  HMODULE module_ = nullptr;
  GetVersion get_version_ = nullptr;
  CreateEnvironment create_ = nullptr;
};

constexpr char kPresent[] =
    R"({"runtime": {"installed": true, "version": "130.0.2849.80"}, "environment": {"result": "S_OK"}})";

TEST_F(DoubleTest, AnAbsentRuntimeAnswersFileNotFoundAndNoVersion) {
  load(R"({"runtime": {"installed": false}, "environment": {"result": "S_OK"}})");
  // Starts as a non-null value, so the null afterwards shows that the double wrote to it.
  LPWSTR version = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(get_version_(nullptr, &version), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(version, nullptr);
}

TEST_F(DoubleTest, ThePresentRuntimeAnswersItsVersion) {
  load(kPresent);
  LPWSTR version = nullptr;
  ASSERT_EQ(get_version_(nullptr, &version), S_OK);
  EXPECT_STREQ(version, L"130.0.2849.80");
  // The string was allocated for the caller with the COM allocator and has to go back to it.
  CoTaskMemFree(version);
}

TEST_F(DoubleTest, CompletionsArriveFromTheLoopNeverInsideTheCall) {
  load(kPresent);
  ICoreWebView2Environment* env = environment();
  ASSERT_NE(env, nullptr);
  HWND parent =
      CreateWindowExW(0, L"STATIC", L"parent", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  bool called = false;
  // The controller is only checked during the callback; no reference is taken, so there is none to
  // release.
  auto* handler = new ControllerHandler([&](HRESULT result, ICoreWebView2Controller* controller) {
    called = true;
    EXPECT_EQ(result, S_OK);
    EXPECT_NE(controller, nullptr);
    return S_OK;
  });
  EXPECT_EQ(env->CreateCoreWebView2Controller(parent, handler), S_OK);
  EXPECT_FALSE(called) << "the completion ran inside the call";
  EXPECT_TRUE(pump_until([&] { return called; }));
  handler->Release();
  env->Release();
}

TEST_F(DoubleTest, ACallFromAnotherThreadIsRefusedAndLogged) {
  load(kPresent);
  ICoreWebView2Environment* env = environment();
  ASSERT_NE(env, nullptr);
  HRESULT from_worker = S_OK;
  std::thread worker([&] {
    LPWSTR version = nullptr;
    from_worker = env->get_BrowserVersionString(&version);
  });
  // This thread dispatches nothing while it waits, so the refusal has to be answered on the worker
  // itself; a call handed over to the UI thread would hang here. The join also makes from_worker
  // ready to read.
  worker.join();
  EXPECT_EQ(from_worker, RPC_E_WRONG_THREAD);
  std::string log = log_text();
  EXPECT_NE(
      log.find(R"("answer":"RPC_E_WRONG_THREAD","call":"ICoreWebView2Environment.get_BrowserVersionString")"),
      std::string::npos)
      << log;
  env->Release();
}

TEST_F(DoubleTest, AnUnmodelledMethodAnswersNotImplementedAndIsLogged) {
  load(kPresent);
  ICoreWebView2Environment* env = environment();
  ASSERT_NE(env, nullptr);
  EventRegistrationToken token{};
  EXPECT_EQ(env->add_NewBrowserVersionAvailable(nullptr, &token), E_NOTIMPL);
  std::string log = log_text();
  // Two searches, because "seq", "thread" and "ui" sort between these keys in the line.
  EXPECT_NE(log.find(R"("call":"ICoreWebView2Environment.add_NewBrowserVersionAvailable")"),
            std::string::npos);
  EXPECT_NE(log.find(R"("unmodelled":true)"), std::string::npos);
  env->Release();
}

TEST_F(DoubleTest, ALaterInterfaceVersionIsRefused) {
  load(kPresent);
  ICoreWebView2Environment* env = environment();
  ASSERT_NE(env, nullptr);
  // Non-null at first, so the check below proves that a refusal clears the result.
  void* later = reinterpret_cast<void*>(1);
  EXPECT_EQ(env->QueryInterface(IID_ICoreWebView2Environment2, &later), E_NOINTERFACE);
  EXPECT_EQ(later, nullptr);
  void* same = nullptr;
  EXPECT_EQ(env->QueryInterface(IID_ICoreWebView2Environment, &same), S_OK);
  // A granted query adds a reference, which is given back here; the one from environment is
  // released separately.
  static_cast<IUnknown*>(same)->Release();
  env->Release();
}

}  // namespace
