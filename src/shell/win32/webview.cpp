#include "shell/win32/webview.h"

#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/app_config.h"
#include "base/debug_log.h"
#include "platform/known_folders.h"
#include "shell/bridge_script.h"
#include "shell/win32/webview_internal.h"

namespace morvane::shell::win32 {
namespace {

// No runtime can be used: what the player is to do, then `detail` in parentheses.
StartFailure runtime_missing(std::string_view detail) {
  return StartFailure{std::string("the WebView2 Runtime is not installed. Install the WebView2 Runtime (") +
                          kRuntimeDownloadPage + ") and start Morvane again (" + std::string(detail) + ")",
                      true};
}

// The environment options the loader reads (ICoreWebView2EnvironmentOptions). The SDK's own helper
// needs a template library that mingw-w64 lacks; later option interfaces are not offered, so the
// loader keeps their defaults.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments)
      : ComObject(IID_ICoreWebView2EnvironmentOptions), arguments_(std::move(arguments)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // The caller frees the copy with CoTaskMemFree.
  static HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    auto bytes = (text.size() + 1) * sizeof(wchar_t);
    *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*value) return E_OUTOFMEMORY;
    std::memcpy(*value, text.c_str(), bytes);
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

// Why a navigation failed, for the offline page; empty when it was only replaced or stopped.
std::optional<SiteFailure> failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return SiteFailure::kNotFound;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return SiteFailure::kRefused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return SiteFailure::kInsecure;
    default:
      return SiteFailure::kNoConnection;
  }
}

// The profile folder: under the local application-data folder, named by the application identifier.
std::optional<std::filesystem::path> profile_folder() {
  auto local = platform::user_files_folder();
  if (!local) return std::nullopt;
  return *local / std::string(kAppIdentifier);
}

}  // namespace

void WebViewEngine::State::create_view(View& view) {
  if (!environment || !view.window->alive()) return;
  View* target = &view;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, target](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (FAILED(result) || !controller) {
          write_debug_line("shell: the web view of window " + target->label +
                           " could not be created: " + hresult_text(result));
          return S_OK;
        }
        view_ready(*target, controller);
        return S_OK;
      });
  HRESULT hr = environment->CreateCoreWebView2Controller(view.window->hwnd(), done.get());
  if (FAILED(hr))
    write_debug_line("shell: the web view of window " + view.label +
                     " could not be created: " + hresult_text(hr));
}

void WebViewEngine::State::fit(View& view) {
  if (!view.controller || !view.window->alive()) return;
  RECT client{};
  GetClientRect(view.window->hwnd(), &client);
  view.controller->put_Bounds(client);
}

void WebViewEngine::State::view_ready(View& view, ICoreWebView2Controller* controller) {
  if (!view.window->alive()) {
    controller->Close();
    return;
  }
  view.controller = Com<ICoreWebView2Controller>::retain(controller);
  if (FAILED(controller->get_CoreWebView2(view.webview.put())) || !view.webview) {
    write_debug_line("shell: the web view of window " + view.label + " has no page");
    return;
  }
  fit(view);
  // Dark until the page paints, like the splash it is about to show (the runtime's default is white).
  Com<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(controller2.put()))) &&
      controller2)
    controller2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue});
  // Visible even in the window that is never shown: a hidden view may be suspended, and the audio page
  // must keep playing.
  // A minimised window's view waits until the window is back.
  controller->put_IsVisible(IsIconic(view.window->hwnd()) ? FALSE : TRUE);

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view.webview->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);
    // The engine's developer tools (F12, "Inspect") only with the web team's switch, as on Linux.
    settings->put_AreDevToolsEnabled(config.web_inspector ? TRUE : FALSE);
  }

  ICoreWebView2* webview = view.webview.get();
  View* target = &view;
  EventRegistrationToken registration{};

  // The packaged pages, answered by the shell for every request to its own origin.
  std::wstring filter = widen(std::string(kPackagedOrigin) + "/*");
  webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webview->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            serve(args);
            return S_OK;
          })
          .get(),
      &registration);

  webview->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this, target](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            receive(*target, args);
            return S_OK;
          })
          .get(),
      &registration);

  // Permissions (camera, microphone, location, notifications, ...) are refused for every page, as on
  // Linux: left at the default state the runtime would ask the player in a prompt over the game.
  webview->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [target](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            std::string origin =
                SUCCEEDED(args->get_Uri(&uri)) ? uri_origin(take_string(uri)) : std::string();
            COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
            args->get_PermissionKind(&kind);
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            write_debug_line("shell: a permission request (kind " + std::to_string(static_cast<int>(kind)) +
                             ") of origin " + (origin.empty() ? "(none)" : origin) + " in window " +
                             target->label + " was denied");
            return S_OK;
          })
          .get(),
      &registration);

  webview->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this, target](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            write_debug_line("shell: a web process of window " + target->label + " ended (kind " +
                             std::to_string(static_cast<int>(kind)) + ")");
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) render_process_ended(*target);
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browser_process_ended();
            return S_OK;
          })
          .get(),
      &registration);

  watch_navigation(view);

  // The bridge in every window, the page API where asked; both wait for the document's creation and
  // check the page's origin themselves. The page is loaded once both are registered.
  std::vector<std::string> scripts{guarded(view, webview2_bridge_script(calls.token()))};
  if (view.page_api && !config.page_api_script.empty())
    scripts.push_back(guarded(view, config.page_api_script));
  // The offline page: the bridge with the exit token, which admits its Quit button's exit_app only.
  scripts.push_back(webview2_offline_guarded(webview2_bridge_script(calls.exit_token()),
                                             calls.origins().packaged, config.offline_page));
  scripts.push_back(
      webview2_offline_guarded(offline_exit_script(), calls.origins().packaged, config.offline_page));
  auto remaining = std::make_shared<std::size_t>(scripts.size());
  // Scripts given before the view existed wait in the window for this page to load.
  auto navigate = [target] {
    if (!target->webview) return;
    std::string address = target->resume_at.empty() ? std::string(kPackagedOrigin) + "/" + target->page
                                                    : std::exchange(target->resume_at, std::string());
    target->webview->Navigate(widen(address).c_str());
  };
  for (const auto& script : scripts) {
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [target, remaining, navigate](HRESULT result, LPCWSTR) -> HRESULT {
          if (FAILED(result))
            write_debug_line("shell: a start script of window " + target->label +
                             " could not be added: " + hresult_text(result));
          if (--*remaining == 0) navigate();
          return S_OK;
        });
    webview->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added.get());
  }
}

WebViewEngine::WebViewEngine(const ShellConfig& config, MainThread& main, const CallHandler& on_call,
                             std::function<void(std::string)> on_failure)
    : state_(std::make_shared<State>(config, main, std::move(on_failure))) {
  // The shell's handler, as it is when each call arrives.
  state_->calls.set_handler(
      [&on_call](std::string_view command, const nlohmann::json& args, Window& caller,
                 bridge::ReplyFn reply) { on_call(command, args, caller, std::move(reply)); });
}

WebViewEngine::~WebViewEngine() {
  for (auto& view : state_->views) {
    if (view->controller) view->controller->Close();
  }
}

std::optional<StartFailure> WebViewEngine::start() {
  State& state = *state_;
  if (state.calls.token().empty() || state.calls.exit_token().empty())
    return StartFailure{"cannot draw the bridge token from the system's random source"};
  auto executable = platform::executable_path();
  std::filesystem::path folder = executable ? executable->parent_path() : std::filesystem::path(".");
  std::filesystem::path loader_path = folder / L"WebView2Loader.dll";
  state.loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!state.loader) return runtime_missing("WebView2Loader.dll is missing from the application folder");

  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto get_version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(state.loader, "GetAvailableCoreWebView2BrowserVersionString")));
  state.create_environment_fn = reinterpret_cast<State::CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(state.loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!get_version || !state.create_environment_fn)
    return runtime_missing("WebView2Loader.dll in the application folder is not usable");

  LPWSTR version = nullptr;
  HRESULT hr = get_version(nullptr, &version);
  state.installed_version = take_string(version);
  if (FAILED(hr) || state.installed_version.empty())
    return runtime_missing("no runtime found: " + (FAILED(hr) ? hresult_text(hr) : std::string("none")));

  auto profile = profile_folder();
  if (!profile)
    return StartFailure{"cannot find the local application-data folder for the web view's profile"};
  state.profile = *profile;
  if (auto failure = state.create_environment()) return StartFailure{std::move(*failure)};
  return std::nullopt;
}

// Starts creating the shared environment; each window's view follows once it exists.
std::optional<std::string> WebViewEngine::State::create_environment() {
  Com<ICoreWebView2EnvironmentOptions> options;
  *options.put() = new EnvironmentOptions(widen(kBrowserArguments));
  std::weak_ptr<State> weak = weak_from_this();
  auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak](HRESULT result, ICoreWebView2Environment* created_environment) -> HRESULT {
        auto state = weak.lock();
        if (!state) return S_OK;
        if (FAILED(result) || !created_environment) {
          if (state->on_failure)
            state->on_failure("cannot start the WebView2 Runtime " + state->installed_version + ": " +
                              hresult_text(result));
          return S_OK;
        }
        state->environment = Com<ICoreWebView2Environment>::retain(created_environment);
        for (auto& view : state->views) state->create_view(*view);
        return S_OK;
      });
  HRESULT hr = create_environment_fn(nullptr, profile.c_str(), options.get(), created.get());
  if (FAILED(hr)) return "cannot start the WebView2 Runtime " + installed_version + ": " + hresult_text(hr);
  return std::nullopt;
}

ContentHooks WebViewEngine::attach(Win32ShellWindow& window, const WindowSpec& spec) {
  auto owned = std::make_unique<View>();
  View* view = owned.get();
  view->window = &window;
  view->label = spec.label;
  view->page = spec.page;
  view->page_api = spec.page_api;
  state_->views.push_back(std::move(owned));
  if (state_->environment) state_->create_view(*view);

  State* state = state_.get();
  ContentHooks hooks;
  hooks.on_resized = [state, view] { state->fit(*view); };
  hooks.on_focus = [view] {
    if (view->controller) {
      view->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    } else if (view->window->alive()) {
      SetFocus(view->window->hwnd());
    }
  };
  hooks.run_script = [view](const std::string& script) {
    if (view->webview) view->webview->ExecuteScript(widen(script).c_str(), nullptr);
  };
  // Drop-downs and pickers open where the window is now.
  hooks.on_moved = [view] {
    if (view->controller) view->controller->NotifyParentWindowPositionChanged();
  };
  // A minimised game stops rendering and spends no CPU or GPU on frames nobody sees.
  hooks.on_visible = [view](bool visible) {
    if (view->controller) view->controller->put_IsVisible(visible ? TRUE : FALSE);
  };
  hooks.on_destroying = [state, view] { state->close_view(*view); };
  return hooks;
}

// The page of `view` lost its render process: the runtime shows its own error page, which a reload
// replaces. As on Linux, the third end within 60 s shows the crash page in the game window instead, and the
// other windows that ended wait for its next page.
void WebViewEngine::State::render_process_ended(View& view) {
  if (!view.webview || !view.window->alive()) return;
  view.window->page_loading();
  const std::string crashed_uri = std::string(kPackagedOrigin) + "/" + config.crashed_page;
  View* main_view = nullptr;
  for (auto& candidate : views) {
    if (candidate->label == config.main_label && candidate->webview) main_view = candidate.get();
  }
  const bool loop = web_process_ends.record(CrashRate::Clock::now());
  if (&view == main_view && view.navigating == crashed_uri) {
    // Even the page that explains the loop could not stay up: nothing more is started.
    write_debug_line("WEB PROCESS: ended (crashed) while " + config.crashed_page +
                     " was shown; nothing reloaded");
    return;
  }
  if (loop && main_view && !config.crashed_page.empty()) {
    write_debug_line("WEB PROCESS: ended (crashed), 3 times within 60 s; " + config.main_label + " shows " +
                     config.crashed_page + ", the other windows wait for its next page");
    if (&view != main_view) left_unloaded.push_back(&view);
    main_view->webview->Navigate(widen(crashed_uri).c_str());
    return;
  }
  write_debug_line("WEB PROCESS: ended (crashed); reloaded " + view.label);
  view.webview->Reload();
}

void WebViewEngine::State::close_view(View& view) {
  if (view.controller) view.controller->Close();
  view.controller.reset();
  view.webview.reset();
}

// The browser process ended: every view of the environment is closed for good. A new environment gets new
// views, each back at the address it showed (the game window at the game). Three ends within 60 s end the
// run with an error instead of starting the runtime again and again.
void WebViewEngine::State::browser_process_ended() {
  if (!environment) return;  // every view reports the same end: the first report acts
  environment.reset();
  left_unloaded.clear();
  for (auto& view : views) {
    if (!view->navigating.empty() && view->navigating != "about:blank") view->resume_at = view->navigating;
    close_view(*view);
    if (view->window->alive()) view->window->page_loading();
  }
  if (browser_process_ends.record(CrashRate::Clock::now())) {
    write_debug_line("WEB PROCESS: the browser process ended 3 times within 60 s; the run ends");
    if (on_failure) on_failure("the WebView2 Runtime stopped 3 times within a minute");
    return;
  }
  write_debug_line("WEB PROCESS: the browser process ended; the web views are created again");
  if (auto failure = create_environment()) {
    if (on_failure) on_failure(std::move(*failure));
  }
}

// After a crash loop, the other windows come back as the game window starts its next page (Try again).
void WebViewEngine::State::main_started(View& main_view) {
  if (left_unloaded.empty() ||
      main_view.navigating == std::string(kPackagedOrigin) + "/" + config.crashed_page)
    return;
  std::vector<View*> waiting;
  waiting.swap(left_unloaded);
  write_debug_line("WEB PROCESS: " + main_view.label + " left " + config.crashed_page +
                   "; reloaded the other windows");
  for (View* other : waiting) {
    if (other->webview) other->webview->Reload();
  }
}

// Every window: scripts wait while its page loads. The game window: the site's failures and recovery.
void WebViewEngine::State::watch_navigation(View& view) {
  View* target = &view;
  EventRegistrationToken registration{};
  view.webview->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this, target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            if (SUCCEEDED(args->get_Uri(&uri))) target->navigating = take_string(uri);
            if (target->window->alive()) target->window->page_loading();
            if (target->label == config.main_label) main_started(*target);
            return S_OK;
          })
          .get(),
      &registration);
  view.webview->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [this, target](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            if (target->label == config.main_label) navigation_completed(*target, args);
            if (target->window->alive()) target->window->page_loaded();
            return S_OK;
          })
          .get(),
      &registration);
}

void WebViewEngine::State::navigation_completed(View& view, ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  int http_status = 0;
  Com<ICoreWebView2NavigationCompletedEventArgs2> args2;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                     reinterpret_cast<void**>(args2.put()))) &&
      args2)
    args2->get_HttpStatusCode(&http_status);
  const bool server_error = http_status >= 500 && http_status <= 599;
  // IsSuccess is false for any answer of 400 or more: an answer below 500 (a 404 page of the site) is
  // the site's own page, shown as it was sent.
  const bool answered = http_status > 0 && !server_error;
  if ((success && !server_error) || answered) {
    if (site_watch.arrived(view.navigating)) {
      main.cancel_timer(retry_timer);
      retry_timer = 0;
    }
    return;
  }
  std::optional<SiteFailure> failure = SiteFailure::kServerError;
  if (!server_error) {
    COREWEBVIEW2_WEB_ERROR_STATUS status{};
    args->get_WebErrorStatus(&status);
    failure = failure_of(status);
  }
  if (!failure) return;
  std::optional<SiteWatch::Offline> offline = site_watch.failed(view.navigating, *failure, http_status);
  if (!offline) return;
  main.cancel_timer(retry_timer);
  view.webview->Navigate(widen(offline->page).c_str());
  // Its Retry button answers Return and Space at once: the view takes the keyboard focus of the window
  // when the window has it.
  if (view.controller && view.window->alive() && GetForegroundWindow() == view.window->hwnd())
    view.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  View* target = &view;
  retry_timer = main.start_timer(offline->retry_in, [this, target, uri = offline->retry_target] {
    retry_timer = 0;
    if (target->webview) target->webview->Navigate(widen(uri).c_str());
  });
}

}  // namespace morvane::shell::win32
