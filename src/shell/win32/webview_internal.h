// The web view layer's own parts, shared by its files (webview.cpp: environment and views; bridge.cpp:
// the page bridge; pages.cpp: the packaged pages): owning COM pointers, COM callbacks from functions,
// and the engine's state.
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/debug_log.h"
#include "platform/win32/text.h"
#include "shell/bridge_gate.h"
#include "shell/crash_rate.h"
#include "shell/page_call.h"
#include "shell/site_watch.h"
#include "shell/win32/webview.h"

namespace morvane::shell::win32 {

// An owning COM pointer.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(Com other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }
  // Takes a new reference to `p`.
  static Com retain(T* p) {
    Com out;
    out.p_ = p;
    if (p) p->AddRef();
    return out;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The IUnknown part of a COM object that implements one interface (`iid`): it starts with one reference
// and deletes itself (as `Derived`) when the last one goes.
template <class Interface, class Derived>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --count_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> count_{1};
  const IID& iid_;
};

// A COM callback object for one of the SDK's handler interfaces, calling a function.
template <class Interface, class Signature>
class Handler;
template <class Interface, class Class, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final
    : public ComObject<Interface, Handler<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)>> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn)
      : ComObject<Interface, Handler>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

template <class Interface, class F>
Com<Interface> make_handler(const IID& iid, F&& fn) {
  using H = Handler<Interface, decltype(&Interface::Invoke)>;
  Com<Interface> out;
  *out.put() = new H(iid, std::forward<F>(fn));
  return out;
}

// Takes a string the SDK allocated (CoTaskMemAlloc) and frees it.
inline std::string take_string(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

inline std::string hresult_text(HRESULT hr) {
  // A Win32 error wrapped in an HRESULT reads as the Win32 error.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win32_error_text(HRESULT_CODE(hr));
  return win32_error_text(static_cast<std::uint32_t>(hr));
}

// Standard Base64 of `bytes` random bytes from the system's random source; empty when it fails.
std::string random_base64(std::size_t bytes);

// One window's web view.
struct View {
  Win32ShellWindow* window = nullptr;
  std::string label;
  std::string page;
  bool page_api = false;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> webview;
  std::string navigating;  // the address of the latest top-level navigation
  std::string resume_at;   // where a re-created view starts instead of its packaged page
};

struct WebViewEngine::State : std::enable_shared_from_this<WebViewEngine::State> {
  State(const ShellConfig& shell_config, MainThread& main_thread, std::function<void(std::string)> failure)
      : config(shell_config), main(main_thread), on_failure(std::move(failure)) {}

  const ShellConfig& config;
  MainThread& main;
  std::function<void(std::string)> on_failure;
  // The page bridge: every message of every view, from its text to its one answer.
  PageCallPipeline calls{
      main, CallOrigins{std::string(kPackagedOrigin), config.site_origin, config.main_label},
      random_base64(24), random_base64(24), [](std::string_view line) { write_debug_line(line); }};
  HMODULE loader = nullptr;
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  CreateEnvironment create_environment_fn = nullptr;
  std::string installed_version;
  std::filesystem::path profile;
  Com<ICoreWebView2Environment> environment;
  // The browser process's ends: after one the environment and every view are created anew; a loop ends
  // the run.
  CrashRate browser_process_ends;
  std::vector<std::unique_ptr<View>> views;
  // The game window's retries while the game's site cannot be reached.
  SiteWatch site_watch{config.site_origin, std::string(kPackagedOrigin) + "/" + config.offline_page,
                       [](std::string_view line) { write_debug_line(line); }};
  unsigned retry_timer = 0;  // the planned attempt, 0 when none
  // The render processes' ends, for telling a crash loop from a single crash; after a loop, the windows
  // other than the game window that wait for its next page.
  CrashRate web_process_ends;
  std::vector<View*> left_unloaded;

  std::optional<std::string> create_environment();
  void browser_process_ended();
  void close_view(View& view);
  void create_view(View& view);
  void view_ready(View& view, ICoreWebView2Controller* controller);
  void fit(View& view);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void receive(View& view, ICoreWebView2WebMessageReceivedEventArgs* args);
  std::string guarded(const View& view, const std::string& script) const;
  void watch_navigation(View& view);
  void render_process_ended(View& view);
  void main_started(View& main_view);
  void navigation_completed(View& view, ICoreWebView2NavigationCompletedEventArgs* args);
};

}  // namespace morvane::shell::win32
