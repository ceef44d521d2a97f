/*
 * Hosts the WebView2 views of the shell's windows, serves the packaged pages to them and passes
 * page calls to the shell's call handler. start() loads the loader and asks for the environment,
 * which arrives later in a callback; attach() may come before or after that, and whichever is last
 * creates the view. A finished view gets its event handlers and start scripts first, and only then
 * loads its page. Messages from a page pass checks of shape, origin and token before the handler
 * sees them, and each accepted call is tracked by a PendingReply until it is answered. All of this
 * shares one State, whose View addresses the callbacks hold as plain pointers.
 */
#include "platform/win32/shell/webview.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wincrypt.h>

#include <WebView2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/debug_log.h"
#include "platform/bridge_gate.h"
#include "platform/known_folders.h"
#include "platform/win32/text.h"
#include "util/json_literal.h"

namespace morvane::platform::win32 {
namespace {

constexpr char kApplicationIdentifier[] = "com.morvane.app";
constexpr char kInstallRuntime[] =
    "the WebView2 Runtime is not installed. Install the WebView2 Runtime "
    "(https://developer.microsoft.com/microsoft-edge/webview2/) and start Morvane again";

// An owning COM pointer.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  // The parameter is already a copy, so the swap leaves the old pointer in `other`, whose
  // destructor releases it. Assigning an object to itself works for the same reason.
  Com& operator=(Com other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }
  // Takes a new reference to `p`.
  static Com retain(T* p) {
    // For pointers that are only lent, such as the arguments of a completion callback: without the
    // extra reference the object could be gone once the callback returns.
    Com out;
    out.p_ = p;
    if (p) p->AddRef();
    return out;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // For out parameters that deliver a reference the caller must own: the pointer written there is
  // adopted without another AddRef. The old reference is released first, since the write would
  // otherwise lose it.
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

// A COM callback object for one of the SDK's handler interfaces, calling a function.
template <class Interface, class Signature>
class Handler;
// Matching on the type of `&Interface::Invoke` extracts the argument list, so one template serves
// handler interfaces with different Invoke signatures.
template <class Interface, class Class, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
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
    // The count is kept in a local because the object, and `count_` with it, no longer exists
    // after the delete.
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  // Starts at one for the creator. A Com filled through put() takes over exactly that reference,
  // so an AddRef there would leak the object.
  std::atomic<ULONG> count_{1};
  // Only a reference is kept, so the IID passed in must outlive the handler; the SDK's IID
  // constants do.
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
};

template <class Interface, class F>
Com<Interface> make_handler(const IID& iid, F&& fn) {
  using H = Handler<Interface, decltype(&Interface::Invoke)>;
  // The returned Com holds just the creator's reference. Callers may drop it right after
  // registering the handler, because the web view takes its own reference for as long as it needs
  // the object.
  Com<Interface> out;
  *out.put() = new H(iid, std::forward<F>(fn));
  return out;
}

// The environment options the loader reads (ICoreWebView2EnvironmentOptions). The SDK's own helper
// needs a template library that mingw-w64 lacks; later option interfaces are not offered, so the
// loader keeps their defaults.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // A null argument clears the option, as constructing a std::wstring from a null pointer is not
    // allowed.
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
    // Counts the terminating null as well: "abc" needs (3 + 1) * 2 = 8 bytes.
    auto bytes = (text.size() + 1) * sizeof(wchar_t);
    *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*value) return E_OUTOFMEMORY;
    std::memcpy(*value, text.c_str(), bytes);
    return S_OK;
  }

  std::atomic<ULONG> count_{1};
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

// Takes a string the SDK allocated (CoTaskMemAlloc) and frees it.
std::string take_string(LPWSTR text) {
  // Null gives an empty string, so a caller can pass its pointer on without testing it, provided
  // it was initialised to null.
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// For example, 0x80070002 has the Win32 facility and is looked up as error 2, while 0x80004005 has
// facility 0 and is looked up whole.
std::string hresult_text(HRESULT hr) {
  // A Win32 error wrapped in an HRESULT reads as the Win32 error.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win32_error_text(HRESULT_CODE(hr));
  return win32_error_text(static_cast<std::uint32_t>(hr));
}

// Standard Base64 of `bytes` random bytes from the system's random source.
std::string random_base64(std::size_t bytes) {
  // An empty result means failure, and the callers test for that. Base64 turns 3 bytes into 4
  // characters, so 24 bytes give 32 characters and 18 bytes give 24, both without padding.
  std::vector<BYTE> data(bytes);
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data.data(), static_cast<ULONG>(data.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return {};
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // This first call only asks for the size, which includes the terminating null: 33 for 24 bytes.
  // The second call sets `length` to the characters written without the null, 32, and the resize
  // below drops the spare one.
  if (!CryptBinaryToStringA(data.data(), static_cast<DWORD>(data.size()), flags, nullptr, &length)) return {};
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(data.data(), static_cast<DWORD>(data.size()), flags, text.data(), &length))
    return {};
  text.resize(length);
  return text;
}

// The profile folder: under the local application-data folder, named by the application identifier.
std::optional<std::filesystem::path> profile_folder() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && folder && folder[0] != L'\0')
    out = std::filesystem::path(folder) / kApplicationIdentifier;
  CoTaskMemFree(folder);
  return out;
}

// The path of a request on the packaged origin, without query or fragment ("/index.html").
std::string packaged_path(std::string_view uri) {
  // The caller must have checked that the request belongs to the packaged origin, since the prefix
  // is cut by length alone. What follows the origin in "/a.html?x=1#top" becomes "/a.html"; with
  // neither "?" nor "#" the search yields npos and the whole rest is kept.
  std::string_view rest = uri.substr(kPackagedOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

}  // namespace

// Builds the page's half of the call protocol. Each call gets the next number as its id and waits
// in `pending` until a message whose `morvaneReply` has that number settles its promise; receive()
// and PendingReply are the native half. The field names in the script and in those two must
// therefore change together.
std::string bridge_script(std::string_view token) {
  // The channel, the token and the built-ins used are captured at document creation, before any script
  // of the page runs, so a page that later replaces them cannot redirect the calls of the page API.
  // Answers come back as messages naming the call's id; rejections carry the error string itself.
  static constexpr std::string_view kTemplate = R"js((function () {
  'use strict';
  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = @TOKEN@;
  var pending = new Map();
  var next = 1;
  channel.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || typeof data.morvaneReply !== 'number') return;
    var call = pending.get(data.morvaneReply);
    if (!call) return;
    pending.delete(data.morvaneReply);
    if (data.ok) call.resolve(data.value); else call.reject(data.error);
  });
  Object.defineProperty(window, '__morvaneInvoke', {
    value: function (command, args) {
      return new Promise(function (resolve, reject) {
        var id = next++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          post({ token: token, id: id, command: String(command), args: args === undefined ? {} : args });
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message ? e.message : e));
        }
      });
    },
    writable: false, configurable: false, enumerable: false
  });
})();
)js";
  std::string script(kTemplate);
  const std::string_view key = "@TOKEN@";
  // The placeholder stands unquoted in the template because the JSON literal brings its own
  // quotes. It must stay in the template: without it find() returns npos and replace() throws.
  script.replace(script.find(key), key.size(), json_string_literal(token));
  return script;
}

// One window's web view.
struct View {
  // Borrowed from attach()'s caller. The callbacks ask it whether the native window is still
  // alive, so the object itself must outlive them.
  Win32Window* window = nullptr;
  std::string label;
  std::string page;
  bool page_api = false;
  // Both pointers are empty until view_ready() runs. The controller is stored first, so there can
  // be a controller while `webview` is still empty.
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> webview;
  std::vector<std::string> scripts_before_ready;  // eval() before the view existed, in order
};

struct WebViewEngine::State {
  State(const ShellConfig& shell_config, MainThread& main_thread, const CallHandler& handler)
      : config(shell_config), main(main_thread), on_call(handler) {}

  // The configuration, the queue and the call handler are references, so their owners must keep
  // them in place for as long as this state exists.
  const ShellConfig& config;
  MainThread& main;
  const CallHandler& on_call;
  CallOrigins origins;
  // Drawn once and shared by all views of the engine. It is empty when the random source failed,
  // and start() then refuses to go on.
  std::string token = random_base64(24);
  HMODULE loader = nullptr;
  Com<ICoreWebView2Environment> environment;
  bool environment_failed = false;
  // Held by pointer so that a View keeps its address when the vector grows; event handlers and
  // window hooks hold that address. An entry must not be removed while any of them can still run.
  std::vector<std::unique_ptr<View>> views;

  void create_view(View& view);
  void view_ready(View& view, ICoreWebView2Controller* controller);
  void fit(View& view);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void receive(View& view, ICoreWebView2WebMessageReceivedEventArgs* args);
  std::string guarded(const View& view, const std::string& script) const;
};

namespace {

// An unanswered page call. The answer is posted to the page that made the call, on the main thread; a
// call that is dropped unanswered is answered with an error when the last reference goes.
class PendingReply {
 public:
  PendingReply(MainThread& main, Com<ICoreWebView2> webview, double id, std::string command,
               std::string origin)
      : main_(main),
        webview_(std::move(webview)),
        id_(id),
        command_(std::move(command)),
        origin_(std::move(origin)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (answered_) return;
    // Captures copies of the members instead of `this`, because a posted job runs after this
    // object has been destroyed.
    auto release = [webview = webview_, id = id_, command = command_, origin = origin_] {
      post(webview, origin, id, bridge::Reply{false, nullptr, "Command " + command + " was not answered"});
    };
    // Off the main thread after the loop has ended the view is left to the process's end.
    if (main_.is_current()) {
      release();
    } else {
      main_.post(release);
    }
  }

  // Main thread only.
  void send(const bridge::Reply& answer) {
    // The first answer wins and later ones are dropped. Setting the flag also keeps the destructor
    // from sending its "was not answered" error.
    if (answered_) return;
    answered_ = true;
    post(webview_, origin_, id_, answer);
  }

  // Posts an answer to the view's page, as long as a page of the calling origin is still shown there.
  static void post(const Com<ICoreWebView2>& webview, const std::string& origin, double id,
                   const bridge::Reply& answer) {
    LPWSTR source = nullptr;
    if (FAILED(webview->get_Source(&source)) || uri_origin(take_string(source)) != origin) return;
    // The id goes back as a double. JavaScript has a single number type here, so an id of 3 sent
    // as 3.0 still finds the entry 3 in the script's map.
    nlohmann::json message = {{"morvaneReply", id}, {"ok", answer.ok}};
    if (answer.ok) {
      message["value"] = answer.value;
    } else {
      message["error"] = answer.error;
    }
    // Text that is not valid UTF-8 gets replacement characters; with the default handler dump()
    // would throw and the page would get no answer.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    webview->PostWebMessageAsJson(widen(text).c_str());
  }

 private:
  MainThread& main_;
  Com<ICoreWebView2> webview_;
  double id_;
  std::string command_;
  std::string origin_;
  bool answered_ = false;
};

}  // namespace

// The scripts are registered once per view but run in each new document, frames included, so the
// condition is evaluated by the document itself. In a window other than the main one only packaged
// pages pass; in the main one the site's origin is added as an alternative.
std::string WebViewEngine::State::guarded(const View& view, const std::string& script) const {
  // The page side of the origin gate: the top frame of a packaged page, or of a site page in `main`.
  std::string guard =
      "window.top === window && (location.origin === " + json_string_literal(origins.packaged);
  if (view.label == origins.main_label && !origins.site.empty())
    guard += " || location.origin === " + json_string_literal(origins.site);
  guard += ")";
  return "if (" + guard + ") {\n" + script + "\n}\n";
}

void WebViewEngine::State::create_view(View& view) {
  // Called both from attach() and from the environment's callback. If the environment is not there
  // yet, nothing is lost: the callback goes through all the attached views.
  if (!environment || !view.window->alive()) return;
  View* target = &view;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, target](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (FAILED(result) || !controller) {
          write_debug_line("shell: the web view of window " + target->label +
                           " could not be created: " + hresult_text(result));
          // The failure is only logged: S_OK tells the runtime that the callback itself went well,
          // and the window stays without a page.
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
  // Resize events can arrive before the controller exists. They are ignored here, and view_ready()
  // catches up by calling this once the controller is stored.
  if (!view.controller || !view.window->alive()) return;
  RECT client{};
  GetClientRect(view.window->hwnd(), &client);
  view.controller->put_Bounds(client);
}

void WebViewEngine::State::view_ready(View& view, ICoreWebView2Controller* controller) {
  // Creation is asynchronous, so the window may have been closed in the meantime. The new
  // controller then has no host and is closed at once.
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
  // Visible even in the window that is never shown: a hidden view may be suspended, and the audio page
  // must keep playing.
  controller->put_IsVisible(TRUE);

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view.webview->get_Settings(settings.put())) && settings) {
    // receive() depends on this setting: with web messages off, the page's postMessage calls would
    // not reach the shell.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);
  }

  ICoreWebView2* webview = view.webview.get();
  View* target = &view;
  // Reused by each registration below, so only the last token remains. That is enough because no
  // handler is removed individually.
  EventRegistrationToken registration{};

  // The packaged pages, answered by the shell for every request to its own origin.
  std::wstring filter = widen(std::string(kPackagedOrigin) + "/*");
  // The request event is raised only for addresses that match a filter, so without this line
  // serve() would not be called.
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

  // Permissions (camera, microphone, location, notifications, ...) only for the origins that may call.
  webview->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [this, target](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            std::string origin =
                SUCCEEDED(args->get_Uri(&uri)) ? uri_origin(take_string(uri)) : std::string();
            // The word "permission" takes the place of a command name, so requests follow the same
            // origin rules as calls. When there is no refusal the state is left untouched and the
            // web view's default handling decides.
            if (origin_refusal("permission", origin, target->label, origins)) {
              args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
              write_debug_line("shell: a permission request of origin " +
                               (origin.empty() ? "(none)" : origin) + " in window " + target->label +
                               " was denied");
            }
            return S_OK;
          })
          .get(),
      &registration);

  webview->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [target](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            write_debug_line("shell: a web process of window " + target->label + " ended (kind " +
                             std::to_string(static_cast<int>(kind)) + ")");
            return S_OK;
          })
          .get(),
      &registration);

  // The bridge in every window, the page API where asked; both wait for the document's creation and
  // check the page's origin themselves. The page is loaded once both are registered.
  std::vector<std::string> scripts{guarded(view, bridge_script(token))};
  if (view.page_api && !config.page_api_script.empty())
    scripts.push_back(guarded(view, config.page_api_script));
  // Shared by the completion callbacks, which run after this function has returned. With two
  // scripts it goes from 2 to 1 to 0, and the callback that reaches 0 loads the page. Navigating
  // earlier could create the document before its scripts are registered.
  auto remaining = std::make_shared<std::size_t>(scripts.size());
  auto navigate = [this, target] {
    std::wstring uri = widen(std::string(kPackagedOrigin) + "/" + target->page);
    target->webview->Navigate(uri.c_str());
    for (auto& script : target->scripts_before_ready)
      target->webview->ExecuteScript(widen(script).c_str(), nullptr);
    target->scripts_before_ready.clear();
  };
  for (const auto& script : scripts) {
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [target, remaining, navigate](HRESULT result, LPCWSTR) -> HRESULT {
          if (FAILED(result))
            write_debug_line("shell: a start script of window " + target->label +
                             " could not be added: " + hresult_text(result));
          // A script that failed is counted too; otherwise one failure would keep the page from
          // ever loading.
          if (--*remaining == 0) navigate();
          return S_OK;
        });
    webview->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added.get());
  }
}

void WebViewEngine::State::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  // Returning without a response leaves the request to the web view's normal handling; the same
  // holds for the origin check below.
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw_uri))) return;
  std::string uri = take_string(raw_uri);
  if (uri_origin(uri) != kPackagedOrigin) return;

  // Each request gets a nonce of its own, which goes to the page provider. If none can be drawn,
  // the provider is not asked and the request ends as a 404 instead of being served without one.
  std::string nonce = random_base64(18);
  std::optional<ServedPage> page;
  if (config.pages && !nonce.empty()) page = config.pages(packaged_path(uri), nonce);

  Com<IStream> content;
  int status = 404;
  const wchar_t* reason = L"Not Found";
  std::string headers;
  if (page) {
    // SHCreateMemStream copies the bytes, so the stream does not depend on `page`. It returns a
    // stream with one reference, which put() adopts.
    content = Com<IStream>();
    *content.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(page->content.data()),
                                       static_cast<UINT>(page->content.size()));
    status = 200;
    reason = L"OK";
    for (const auto& [name, value] :
         page_response_headers(page->content_type, page->content_security_policy)) {
      // The separator goes between headers only, giving "A: 1\r\nB: 2" with no line break at the
      // end.
      if (!headers.empty()) headers += "\r\n";
      headers += name + ": " + value;
    }
  }
  Com<ICoreWebView2WebResourceResponse> response;
  // When no page was found this still answers, with the 404 status, a null stream and no headers,
  // so the request does not go on to the network.
  if (SUCCEEDED(environment->CreateWebResourceResponse(content.get(), status, reason, widen(headers).c_str(),
                                                       response.put())))
    args->put_Response(response.get());
}

void WebViewEngine::State::receive(View& view, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  std::string source = SUCCEEDED(args->get_Source(&raw)) ? take_string(raw) : std::string();
  raw = nullptr;
  nlohmann::json message;
  // Parsing with exceptions turned off yields a discarded value for bad JSON. That is not an
  // object, so it ends in the invalid-message branch below, as does a message that could not be
  // read.
  if (SUCCEEDED(args->get_WebMessageAsJson(&raw)))
    message = nlohmann::json::parse(take_string(raw), nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number() ||
      !message.contains("command") || !message["command"].is_string()) {
    // Without an id there is no call to answer.
    write_debug_line("bridge: invalid bridge message");
    // A usable id means that the page has a promise waiting, for instance when only the command is
    // missing, so it is rejected instead of being left pending.
    if (message.is_object() && message.contains("id") && message["id"].is_number())
      PendingReply::post(view.webview, uri_origin(source), message["id"].get<double>(),
                         bridge::Reply{false, nullptr, "invalid bridge message"});
    return;
  }
  const std::string command = message["command"].get<std::string>();
  const double id = message["id"].get<double>();
  // The native side of the gate: the origin of the document that sent the message.
  const std::string origin = uri_origin(source);
  auto refuse = [&](const std::string& error) {
    write_debug_line(refusal_log_line(error));
    PendingReply::post(view.webview, origin, id, bridge::Reply{false, nullptr, error});
  };
  // The origin comes from the web view, not from the message, so page content cannot choose it. It
  // is checked before the token, and a page of the wrong origin is told about its origin whatever
  // token it sent.
  if (auto refusal = origin_refusal(command, origin, view.label, origins)) {
    refuse(*refusal);
    return;
  }
  // Only the bridge script, injected into the top frame of allowed pages, knows the token.
  auto token_field = message.find("token");
  if (token_field == message.end() || !token_field->is_string() || token_field->get<std::string>() != token) {
    refuse(token_refusal(command));
    return;
  }
  // Missing and null arguments both reach the handler as an empty object. Other values, arrays and
  // plain numbers included, are passed on as they are, so the handler must check their type.
  nlohmann::json call_args = nlohmann::json::object();
  if (auto found = message.find("args"); found != message.end() && !found->is_null()) call_args = *found;

  if (!on_call) {
    refuse("Command " + command + " not found");
    return;
  }
  // Shared because the reply function can be copied and a posted job needs it as well. When the
  // last copy goes without an answer, the destructor rejects the page's call.
  auto pending = std::make_shared<PendingReply>(main, view.webview, id, command, origin);
  MainThread& main_thread = main;
  bridge::ReplyFn answer = [&main_thread, pending](bridge::Reply result) {
    // The handler may answer from another thread, but the web view may only be used on the main
    // one. The posted job holds `pending`, so the call stays open until the job has run.
    if (main_thread.is_current()) {
      pending->send(result);
    } else {
      main_thread.post([pending, result = std::move(result)] { pending->send(result); });
    }
  };
  try {
    on_call(command, call_args, *view.window, std::move(answer));
  } catch (...) {
    // `answer` has been moved from, but `pending` is still held here. If the handler had already
    // answered on this thread before throwing, send() ignores this second reply. The catch also
    // keeps the exception from travelling through the web view's COM callback.
    pending->send(bridge::Reply{false, nullptr, "Command " + command + " failed"});
  }
}

WebViewEngine::WebViewEngine(const ShellConfig& config, MainThread& main, const CallHandler& on_call)
    : state_(std::make_shared<State>(config, main, on_call)) {
  // Must be filled before a view is created: guarded() writes these origins into the start
  // scripts, and the native checks compare against them.
  state_->origins = CallOrigins{std::string(kPackagedOrigin), config.site_origin, config.main_label};
}

WebViewEngine::~WebViewEngine() {
  for (auto& view : state_->views) {
    // A view whose creation has not finished has no controller yet, hence the test.
    if (view->controller) view->controller->Close();
  }
}

// No value means that creation was started, not that it has finished. A failure reported later by
// the callback only reaches the debug log.
std::optional<std::string> WebViewEngine::start() {
  State& state = *state_;
  if (state.token.empty()) return std::string("cannot draw the bridge token from the system's random source");
  auto executable = executable_path();
  std::filesystem::path folder = executable ? executable->parent_path() : std::filesystem::path(".");
  std::filesystem::path loader_path = folder / L"WebView2Loader.dll";
  // The full path picks the copy beside the executable instead of searching for the name, and the
  // flag makes the DLL's own folder the starting point for its dependencies.
  state.loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!state.loader)
    return std::string(kInstallRuntime) + " (WebView2Loader.dll is missing from the application folder)";

  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto get_version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(state.loader, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create_environment = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(state.loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!get_version || !create_environment)
    return std::string(kInstallRuntime) + " (WebView2Loader.dll in the application folder is not usable)";

  LPWSTR version = nullptr;
  // A null folder asks for the installed runtime instead of one shipped with the application. The
  // call can succeed without finding a version, so both the result and the text are tested.
  HRESULT hr = get_version(nullptr, &version);
  std::string installed = take_string(version);
  if (FAILED(hr) || installed.empty())
    return std::string(kInstallRuntime) + " (no runtime found: " + (FAILED(hr) ? hresult_text(hr) : "none") +
           ")";

  auto profile = profile_folder();
  if (!profile)
    return std::string("cannot find the local application-data folder for the web view's profile");

  Com<ICoreWebView2EnvironmentOptions> options;
  *options.put() = new EnvironmentOptions(widen(kBrowserArguments));
  // The callback may come after the engine has been destroyed. A weak reference lets it notice
  // that and do nothing, without prolonging the state's life.
  std::weak_ptr<State> weak = state_;
  auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        auto state = weak.lock();
        if (!state) return S_OK;
        if (FAILED(result) || !environment) {
          state->environment_failed = true;
          write_debug_line("shell: the web view environment could not be created: " + hresult_text(result));
          return S_OK;
        }
        state->environment = Com<ICoreWebView2Environment>::retain(environment);
        // Covers the windows attached while the environment was being created; attach() itself
        // handles those that come later.
        for (auto& view : state->views) state->create_view(*view);
        return S_OK;
      });
  hr = create_environment(nullptr, profile->c_str(), options.get(), created.get());
  if (FAILED(hr)) return "cannot start the WebView2 Runtime " + installed + ": " + hresult_text(hr);
  return std::nullopt;
}

ContentHooks WebViewEngine::attach(Win32Window& window, const WindowSpec& spec) {
  auto owned = std::make_unique<View>();
  // Taken before `owned` is moved into the list; the move hands over ownership but leaves the View
  // at the same address.
  View* view = owned.get();
  view->window = &window;
  view->label = spec.label;
  view->page = spec.page;
  view->page_api = spec.page_api;
  state_->views.push_back(std::move(owned));
  if (state_->environment) state_->create_view(*view);

  // The hooks hold plain pointers to the state and the view, so they must not be called once the
  // engine is gone.
  State* state = state_.get();
  ContentHooks hooks;
  hooks.on_resized = [state, view] { state->fit(*view); };
  hooks.on_focus = [view] {
    if (view->controller) {
      // The native window's focus does not reach the page by itself, so the controller has to move
      // it there. Before the controller exists, the window takes the focus.
      view->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    } else if (view->window->alive()) {
      SetFocus(view->window->hwnd());
    }
  };
  hooks.eval = [view](const std::string& script) {
    // Until the view has its page object, scripts are queued in call order and handed over by
    // view_ready()'s navigate step. True therefore means accepted, not executed.
    if (!view->webview) {
      view->scripts_before_ready.push_back(script);
      return true;
    }
    return SUCCEEDED(view->webview->ExecuteScript(widen(script).c_str(), nullptr));
  };
  return hooks;
}

}  // namespace morvane::platform::win32
