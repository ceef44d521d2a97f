// The fake environment, controllers, web views, settings and event arguments, and the stimuli that drive
// them. Every modelled method checks the thread, logs its call with its key arguments and answers as the
// engine does (engine_facts.h); every other method is an Unmodelled_* stub. Views live as long as the
// process: a closed view only stops answering.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "double_core.h"
#include "engine_facts.h"
#include "fakes.h"
#include "unmodelled.h"

namespace wv2_double {
namespace {

// One counter serves the events of every view, so a token names a single registration across the
// process. It is raised before use, so the first token handed out is 1 and 0 stays free for "not
// registered". Neither counter is locked: modelled methods turn other threads away before they get
// here.
INT64 next_token = 0;
// Navigation ids are shared by the views too, so two views never log the same number.
// View::navigate raises it, for a call from the shell, a Reload and a stimulus alike.
UINT64 next_navigation = 0;

// The handlers of one event of one view, called in the order added.
template <class Handler>
struct Event {
  std::vector<std::pair<INT64, Ref<Handler>>> handlers;

  // The list takes its own reference to the handler, so the shell may drop its pointer as soon as
  // this returns. The same handler added twice gets two tokens and is then called twice per event.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    token->value = ++next_token;
    handlers.emplace_back(token->value, Ref<Handler>(handler));
    return S_OK;
  }
  // An unknown or already removed token matches no entry and is still answered S_OK, so removing
  // twice does no harm.
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  // The copy holds references of its own, so a handler removed during the pass, or dropped by
  // View::close, stays alive and is still called in this pass. One added during the pass waits for
  // the next event. What the handlers return is ignored.
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    auto current = handlers;  // a handler may add or remove handlers
    for (auto& [token, handler] : current) handler->Invoke(sender, args);
  }
};

// '*' stands for any text, as in the SDK's resource filters.
bool wildcard_match(const std::wstring& pattern, const std::wstring& text) {
  // A greedy match that goes back only to the latest star. With pattern "a*c" and text "abcc", the
  // star first stands for nothing; 'b' is not 'c', so it grows to "b" and the first 'c' matches.
  // Text is left but the pattern is used up, so the star grows to "bc" and the last 'c' matches,
  // which ends both together.
  size_t p = 0, t = 0, star = std::wstring::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison; otherwise a '*' in the text would use it
    // up as an ordinary character.
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring::npos) {
      // Give the star one more character and try the rest of the pattern again. resume moves
      // forward by one on each retry, which is what makes the loop end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // The whole text has to be covered, not just its start: pattern "ab" refuses "abc", while "ab*"
  // accepts "ab" because trailing stars may stand for nothing.
  return p == pattern.size();
}

// Reads from the stream's current position to its end and does not rewind. A null stream gives an
// empty body. The loop ends on a zero count as well as on an error, since a stream at its end may
// still report success.
std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[65536];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
  return out;
}

// These names go into the log and are also what a "request" stimulus may use, because context_from
// searches this same table. A context added here is thus known in both directions.
const char* context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  switch (context) {
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL:
      return "ALL";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT:
      return "DOCUMENT";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT:
      return "SCRIPT";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET:
      return "STYLESHEET";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE:
      return "IMAGE";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT:
      return "FONT";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH:
      return "FETCH";
    default:
      return "OTHER";
  }
}

// The reverse of context_name, found by trying the enum's values in turn. The comparison is
// case-sensitive, and a name the table lacks, or an empty one, ends as OTHER.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_from(const std::string& name) {
  for (int value = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL; value <= COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
       ++value) {
    auto context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(value);
    if (name == context_name(context)) return context;
  }
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// ---- Event arguments ----------------------------------------------------------------------------------

class NavigationStartingArgs final : public Fake<Unmodelled_ICoreWebView2NavigationStartingEventArgs> {
 public:
  // View::starting makes one of these per navigation and reads cancelled() after the handlers have
  // run. The handlers of one navigation share the object, so a later handler sees, and can
  // overwrite, what an earlier one chose.
  NavigationStartingArgs(std::wstring uri, UINT64 id)
      : Fake("ICoreWebView2NavigationStartingEventArgs", {&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (wrong_thread("ICoreWebView2NavigationStartingEventArgs.get_Uri")) return facts::kWrongThread;
    record({{"call", "ICoreWebView2NavigationStartingEventArgs.get_Uri"}, {"navigation", id_}});
    return copy_out(uri_, uri);
  }
  // Unlike get_Uri and put_Cancel, this getter and get_Cancel leave no line in the log on the
  // right thread.
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (wrong_thread("ICoreWebView2NavigationStartingEventArgs.get_NavigationId")) return facts::kWrongThread;
    return value_out(id_, id);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (wrong_thread("ICoreWebView2NavigationStartingEventArgs.get_Cancel")) return facts::kWrongThread;
    return value_out(cancel_, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    if (wrong_thread("ICoreWebView2NavigationStartingEventArgs.put_Cancel")) return facts::kWrongThread;
    // The value is logged as a JSON true or false: a BOOL is an int and would otherwise appear as
    // a number.
    record({{"call", "ICoreWebView2NavigationStartingEventArgs.put_Cancel"},
            {"navigation", id_},
            {"cancel", cancel != FALSE}});
    // Setting the flag stops nothing by itself. The last value written counts, so a handler that
    // puts FALSE undoes an earlier handler's TRUE.
    cancel_ = cancel;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

// Both interface ids are listed because the handler is given the first interface, while
// HttpStatusCode belongs to the second and has to be asked for through QueryInterface. The values
// are fixed at construction by View::complete.
class NavigationCompletedArgs final : public Fake<Unmodelled_ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status)
      : Fake("ICoreWebView2NavigationCompletedEventArgs", {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                                           &IID_ICoreWebView2NavigationCompletedEventArgs2}),
        id_(id),
        success_(success),
        status_(status),
        http_status_(http_status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    if (wrong_thread("ICoreWebView2NavigationCompletedEventArgs.get_IsSuccess")) return facts::kWrongThread;
    // The pointer is tested before the log line here, so a call with a null pointer leaves no
    // trace. The other two logging getters of this class keep the same order.
    if (!success) return E_POINTER;
    record({{"call", "ICoreWebView2NavigationCompletedEventArgs.get_IsSuccess"}, {"navigation", id_}});
    *success = success_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (wrong_thread("ICoreWebView2NavigationCompletedEventArgs.get_WebErrorStatus"))
      return facts::kWrongThread;
    if (!status) return E_POINTER;
    record({{"call", "ICoreWebView2NavigationCompletedEventArgs.get_WebErrorStatus"}, {"navigation", id_}});
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (wrong_thread("ICoreWebView2NavigationCompletedEventArgs.get_NavigationId"))
      return facts::kWrongThread;
    return value_out(id_, id);
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override {
    if (wrong_thread("ICoreWebView2NavigationCompletedEventArgs2.get_HttpStatusCode"))
      return facts::kWrongThread;
    if (!status) return E_POINTER;
    record({{"call", "ICoreWebView2NavigationCompletedEventArgs2.get_HttpStatusCode"}, {"navigation", id_}});
    *status = http_status_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  int http_status_;
};

// The source is the one the stimulus gave, not the view's current address, so a case can send a
// message that claims to come from another page. The getters do not log.
class WebMessageArgs final : public Fake<Unmodelled_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json)
      : Fake("ICoreWebView2WebMessageReceivedEventArgs", {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    if (wrong_thread("ICoreWebView2WebMessageReceivedEventArgs.get_Source")) return facts::kWrongThread;
    return copy_out(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    if (wrong_thread("ICoreWebView2WebMessageReceivedEventArgs.get_WebMessageAsJson"))
      return facts::kWrongThread;
    return copy_out(json_, json);
  }

 private:
  std::wstring source_;
  std::wstring json_;
};

// Requests come from the double itself and carry an address and nothing else; the method is always
// GET.
class RequestFake final : public Fake<Unmodelled_ICoreWebView2WebResourceRequest> {
 public:
  explicit RequestFake(std::wstring uri)
      : Fake("ICoreWebView2WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (wrong_thread("ICoreWebView2WebResourceRequest.get_Uri")) return facts::kWrongThread;
    return copy_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    if (wrong_thread("ICoreWebView2WebResourceRequest.get_Method")) return facts::kWrongThread;
    return copy_out(L"GET", method);
  }

 private:
  std::wstring uri_;
};

// The fields are public because View::request reads them back to log what the host answered. The
// response keeps its own reference to the stream, since the body is read after the host's handler
// has returned and may have released its pointer.
class ResponseFake final : public Fake<Unmodelled_ICoreWebView2WebResourceResponse> {
 public:
  ResponseFake(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Fake("ICoreWebView2WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse}),
        content(content),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    if (wrong_thread("ICoreWebView2WebResourceResponse.get_StatusCode")) return facts::kWrongThread;
    return value_out(status, out);
  }

  Ref<IStream> content;
  int status;
  std::wstring reason;
  std::wstring headers;
};

// The carrier between View::request and the host's handlers: the request goes in, and the response
// that is left in it when the handlers have returned is the answer.
class ResourceRequestedArgs final : public Fake<Unmodelled_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Fake("ICoreWebView2WebResourceRequestedEventArgs", {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(new RequestFake(std::move(uri)), false),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (wrong_thread("ICoreWebView2WebResourceRequestedEventArgs.get_Request")) return facts::kWrongThread;
    if (!request) return E_POINTER;
    // COM's rule for out pointers: the caller receives a reference of its own and must release it.
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (wrong_thread("ICoreWebView2WebResourceRequestedEventArgs.get_Response")) return facts::kWrongThread;
    if (!response) return E_POINTER;
    // Before a handler has answered there is no response; the caller then gets a null pointer
    // together with S_OK, not an error.
    if (response_) response_->AddRef();
    *response = response_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (wrong_thread("ICoreWebView2WebResourceRequestedEventArgs.put_Response")) return facts::kWrongThread;
    record({{"call", "ICoreWebView2WebResourceRequestedEventArgs.put_Response"}});
    // A second put_Response replaces the first, so with several handlers the last answer is the
    // one the page would see.
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (wrong_thread("ICoreWebView2WebResourceRequestedEventArgs.get_ResourceContext"))
      return facts::kWrongThread;
    return value_out(context_, context);
  }
  // Only the double's own responses are read back: a response object of another kind is not modelled.
  ResponseFake* response() const { return dynamic_cast<ResponseFake*>(response_.get()); }
  // Kept apart from response() so that View::request can tell "no answer" from "an answer of a
  // kind the double cannot read": in the second case this is true while response() is null.
  bool answered() const { return static_cast<bool>(response_); }

 private:
  Ref<RequestFake> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class ProcessFailedArgs final : public Fake<Unmodelled_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Fake("ICoreWebView2ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs}),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (wrong_thread("ICoreWebView2ProcessFailedEventArgs.get_ProcessFailedKind")) return facts::kWrongThread;
    return value_out(kind_, kind);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A value other than ALLOW and DENY is written as DEFAULT, in the log line of put_State and in
// that of the final decision.
const char* permission_state_name(COREWEBVIEW2_PERMISSION_STATE state) {
  switch (state) {
    case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
      return "ALLOW";
    case COREWEBVIEW2_PERMISSION_STATE_DENY:
      return "DENY";
    default:
      return "DEFAULT";
  }
}

// View::ask_permission reads state() as soon as the handlers have returned, so a decision has to
// be made inside the handler; one made later is not seen. Without a put_State the state stays at
// kUnhandledPermissionState.
class PermissionArgs final : public Fake<Unmodelled_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated)
      : Fake("ICoreWebView2PermissionRequestedEventArgs", {&IID_ICoreWebView2PermissionRequestedEventArgs}),
        uri_(std::move(uri)),
        kind_(kind),
        user_initiated_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (wrong_thread("ICoreWebView2PermissionRequestedEventArgs.get_Uri")) return facts::kWrongThread;
    return copy_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    if (wrong_thread("ICoreWebView2PermissionRequestedEventArgs.get_PermissionKind"))
      return facts::kWrongThread;
    return value_out(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override {
    if (wrong_thread("ICoreWebView2PermissionRequestedEventArgs.get_IsUserInitiated"))
      return facts::kWrongThread;
    return value_out(user_initiated_ ? TRUE : FALSE, initiated);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    if (wrong_thread("ICoreWebView2PermissionRequestedEventArgs.get_State")) return facts::kWrongThread;
    return value_out(state_, state);
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    if (wrong_thread("ICoreWebView2PermissionRequestedEventArgs.put_State")) return facts::kWrongThread;
    record({{"call", "ICoreWebView2PermissionRequestedEventArgs.put_State"},
            {"state", permission_state_name(state)}});
    state_ = state;
    return S_OK;
  }
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  bool user_initiated_;
  COREWEBVIEW2_PERMISSION_STATE state_ = facts::kUnhandledPermissionState;
};

// ---- Views --------------------------------------------------------------------------------------------

class SettingsFake;
class WebViewFake;
class ControllerFake;

// What one web view knows, shared by its controller, web view and settings fakes, which hold a
// reference to it. A Close through the controller is therefore seen at once by the other two. It
// is used on the UI thread only, which enter checks for calls from the shell.
struct View {
  int id = 0;
  HWND parent = nullptr;
  // Set by close() and never reset. The queued steps of a navigation test it again when they run,
  // because the view may have been closed since they were asked for.
  bool closed = false;
  std::wstring source = facts::kInitialSource;
  // Pattern and context of each filter, in the order added. Duplicates are kept and do no harm:
  // View::request only asks whether at least one matches.
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  int scripts_added = 0;

  Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
  Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
  Event<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  Event<ICoreWebView2ProcessFailedEventHandler> process_failed;

  // These three are null until the creation completes, and stay null if the parent window was gone
  // by then. Afterwards they are valid for the life of the process, because the first reference of
  // each object is kept and not released.
  ControllerFake* controller = nullptr;
  WebViewFake* webview = nullptr;
  SettingsFake* settings = nullptr;

  // The prologue of a modelled method: refused from another thread and after Close; otherwise logged.
  HRESULT enter(const char* method, nlohmann::json fields = nlohmann::json::object()) {
    // The thread is tested before anything else so that a call from another thread never reads or
    // changes the view's state.
    if (wrong_thread(method)) return facts::kWrongThread;
    fields["call"] = method;
    fields["view"] = id;
    if (closed) {
      // A call after Close is still logged, marked "closed", so a case can see that the shell used
      // a view it had already closed.
      fields["answer"] = "closed";
      record(std::move(fields));
      return facts::kClosed;
    }
    record(std::move(fields));
    return S_OK;
  }

  void navigate(std::wstring uri);
  void starting(std::wstring uri, UINT64 navigation);
  void load(std::wstring uri, UINT64 navigation);
  void complete(UINT64 navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status);
  // The HTTP status the host answered a filtered request with; nullopt when no filter matched or no
  // response was set (the request goes to the network).
  std::optional<int> request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  void message(const std::wstring& source, const std::wstring& json);
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void ask_permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated);
  // Closed as the runtime closes it: no method answers, no handler is kept.
  void close();
  // The completion of this view's creation while the case holds it back (a slow view).
  std::function<void()> held_creation;
};

// Every view whose creation was accepted, including those still being created and those already
// closed. Entries are never erased; the next id is taken from the size, so erasing one would hand
// out an id twice. The map's order is the order of creation.
std::map<int, View*> views;

class SettingsFake final : public Fake<Unmodelled_ICoreWebView2Settings> {
 public:
  explicit SettingsFake(View& view)
      : Fake("ICoreWebView2Settings", {&IID_ICoreWebView2Settings}), view_(view) {}
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override {
    return set("ICoreWebView2Settings.put_IsScriptEnabled", script_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override { return get(script_, value); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    return set("ICoreWebView2Settings.put_IsWebMessageEnabled", web_message_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override { return get(web_message_, value); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    return set("ICoreWebView2Settings.put_AreDevToolsEnabled", dev_tools_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { return get(dev_tools_, value); }

 private:
  // Goes through enter, so a change is logged with its value and refused after Close, leaving the
  // field as it was.
  HRESULT set(const char* method, BOOL& field, BOOL value) {
    if (HRESULT hr = view_.enter(method, {{"value", value != FALSE}}); FAILED(hr)) return hr;
    field = value;
    return S_OK;
  }
  // Reads check the thread but do not go through enter: they leave no log line on the right thread
  // and do not look at whether the view is closed. The three getters share one name here.
  HRESULT get(BOOL field, BOOL* value) {
    if (wrong_thread("ICoreWebView2Settings.get")) return facts::kWrongThread;
    return value_out(field, value);
  }

  View& view_;
  // The SDK's documented defaults: scripts, web messages and developer tools on.
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2settings
  BOOL script_ = TRUE;
  BOOL web_message_ = TRUE;
  BOOL dev_tools_ = TRUE;
};

// A thin layer over View: each method logs through enter first and then checks its arguments, so a
// call refused for a bad argument is still in the log. Anything that ends in a callback is queued
// with later and arrives after the method has returned.
class WebViewFake final : public Fake<Unmodelled_ICoreWebView2> {
 public:
  explicit WebViewFake(View& view) : Fake("ICoreWebView2", {&IID_ICoreWebView2}), view_(view) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.get_Settings"); FAILED(hr)) return hr;
    if (!settings) return E_POINTER;
    // The same settings object is handed out every time, so values put through one pointer are
    // read back through another.
    view_.settings->AddRef();
    *settings = view_.settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.get_Source", {{"source", narrow(view_.source.c_str())}});
        FAILED(hr))
      return hr;
    return copy_out(view_.source, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.Navigate", {{"uri", narrow(uri)}}); FAILED(hr)) return hr;
    // This comes after the log line, so narrow must be able to take a null pointer. The same holds
    // for the other methods here that log a string argument before testing it.
    if (!uri) return E_INVALIDARG;
    view_.navigate(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (HRESULT hr = view_.enter("ICoreWebView2.Reload", {{"uri", narrow(view_.source.c_str())}}); FAILED(hr))
      return hr;
    // A reload is a full navigation with a new id and the same events, so the host is asked for
    // the document again.
    view_.navigate(view_.source);
    return S_OK;
  }
  // The six add and remove pairs work alike: enter logs the call and refuses it after Close, then
  // the Event of that name keeps or drops the handler. A null handler or token is answered
  // E_INVALIDARG, after the call has been logged.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.add_NavigationStarting"); FAILED(hr)) return hr;
    return view_.navigation_starting.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.remove_NavigationStarting"); FAILED(hr)) return hr;
    return view_.navigation_starting.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.add_NavigationCompleted"); FAILED(hr)) return hr;
    return view_.navigation_completed.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.remove_NavigationCompleted"); FAILED(hr)) return hr;
    return view_.navigation_completed.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.add_WebMessageReceived"); FAILED(hr)) return hr;
    return view_.web_message_received.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.remove_WebMessageReceived"); FAILED(hr)) return hr;
    return view_.web_message_received.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.add_WebResourceRequested"); FAILED(hr)) return hr;
    return view_.web_resource_requested.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.remove_WebResourceRequested"); FAILED(hr)) return hr;
    return view_.web_resource_requested.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.add_PermissionRequested"); FAILED(hr)) return hr;
    return view_.permission_requested.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.remove_PermissionRequested"); FAILED(hr)) return hr;
    return view_.permission_requested.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.add_ProcessFailed"); FAILED(hr)) return hr;
    return view_.process_failed.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.remove_ProcessFailed"); FAILED(hr)) return hr;
    return view_.process_failed.remove(token);
  }
  // Without a matching filter the host's WebResourceRequested handlers are not called at all, so a
  // shell has to add both the handler and a filter before it navigates.
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.AddWebResourceRequestedFilter",
                                 {{"uri", narrow(uri)}, {"context", context_name(context)}});
        FAILED(hr))
      return hr;
    if (!uri) return E_INVALIDARG;
    view_.filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (HRESULT hr =
            view_.enter("ICoreWebView2.AddScriptToExecuteOnDocumentCreated", {{"script", narrow(script)}});
        FAILED(hr))
      return hr;
    if (!script) return E_INVALIDARG;
    // The ids count per view: "script1", "script2" and so on. The count moves on even when no
    // handler was given to receive the id.
    std::wstring id = L"script" + std::to_wstring(++view_.scripts_added);
    if (handler) {
      // The reference keeps the handler alive until the queued call runs. The id is captured by
      // value, so the c_str() passed to Invoke is valid during that call; a handler that wants to
      // keep it has to copy it.
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
      int view = view_.id;
      later([done, id, view] {
        record({{"event", "AddScriptToExecuteOnDocumentCreatedCompleted"},
                {"view", view},
                {"id", narrow(id.c_str())}});
        done->Invoke(S_OK, id.c_str());
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.ExecuteScript", {{"script", narrow(script)}}); FAILED(hr))
      return hr;
    if (!script) return E_INVALIDARG;
    // The double runs no script: its result is JSON null, as for a script whose value is undefined.
    if (handler) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
      later([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  // A message to the page ends in the log, since there is no page to receive it. This and
  // PostWebMessageAsString raise no event and queue nothing.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.PostWebMessageAsJson", {{"json", narrow(json)}}); FAILED(hr))
      return hr;
    return json ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (HRESULT hr = view_.enter("ICoreWebView2.PostWebMessageAsString", {{"text", narrow(text)}});
        FAILED(hr))
      return hr;
    return text ? S_OK : E_INVALIDARG;
  }

 private:
  View& view_;
};

// The controller's side of a view. Bounds and visibility are logged, remembered and given back; no
// window is moved or hidden. MoveFocus and NotifyParentWindowPositionChanged are nothing but their
// log line.
class ControllerFake final : public Fake<Unmodelled_ICoreWebView2Controller> {
 public:
  explicit ControllerFake(View& view)
      : Fake("ICoreWebView2Controller", {&IID_ICoreWebView2Controller}), view_(view) {}

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    if (HRESULT hr = view_.enter("ICoreWebView2Controller.get_CoreWebView2"); FAILED(hr)) return hr;
    if (!webview) return E_POINTER;
    view_.webview->AddRef();
    *webview = view_.webview;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (HRESULT hr = view_.enter("ICoreWebView2Controller.put_Bounds",
                                 {{"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
        FAILED(hr))
      return hr;
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (HRESULT hr = view_.enter("ICoreWebView2Controller.get_Bounds"); FAILED(hr)) return hr;
    return value_out(bounds_, bounds);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (HRESULT hr = view_.enter("ICoreWebView2Controller.put_IsVisible", {{"visible", visible != FALSE}});
        FAILED(hr))
      return hr;
    visible_ = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (HRESULT hr = view_.enter("ICoreWebView2Controller.get_IsVisible"); FAILED(hr)) return hr;
    return value_out(visible_, visible);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    return view_.enter("ICoreWebView2Controller.MoveFocus", {{"reason", static_cast<int>(reason)}});
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (HRESULT hr = view_.enter("ICoreWebView2Controller.get_ParentWindow"); FAILED(hr)) return hr;
    return value_out(view_.parent, parent);
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return view_.enter("ICoreWebView2Controller.NotifyParentWindowPositionChanged");
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Whether the parent window still exists: a controller is closed before its window is destroyed.
    if (HRESULT hr =
            view_.enter("ICoreWebView2Controller.Close", {{"parent_alive", IsWindow(view_.parent) != FALSE}});
        FAILED(hr))
      return hr;
    // Reached once per view at most through this method: a second Close is turned away by enter
    // with kClosed.
    view_.close();
    return S_OK;
  }

 private:
  View& view_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
};

// ---- View behaviour -----------------------------------------------------------------------------------

void View::navigate(std::wstring uri) {
  // The id is taken now and not when the event is raised, so ids follow the order in which
  // navigations were asked for. The event itself waits for a turn of the loop, so a shell that
  // registers handlers right after Navigate, in the same turn, still hears it.
  UINT64 navigation = ++next_navigation;
  later([this, uri = std::move(uri), navigation] { starting(uri, navigation); });
}

void View::starting(std::wstring uri, UINT64 navigation) {
  // The view may have been closed while this step was queued; a closed view then ends its
  // navigation without a further event. The captured this is still valid, because views are not
  // freed.
  if (closed) return;
  record({{"event", "NavigationStarting"},
          {"view", id},
          {"uri", narrow(uri.c_str())},
          {"navigation", navigation}});
  Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, navigation), false);
  navigation_starting.raise(webview, args.get());
  // A cancelled navigation asks nobody for the document and leaves the source as it was. It still
  // ends in a NavigationCompleted, from its own turn, with success false and OPERATION_CANCELED.
  if (args->cancelled()) {
    later([this, navigation] {
      complete(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    });
    return;
  }
  later([this, uri = std::move(uri), navigation] { load(uri, navigation); });
}

void View::load(std::wstring uri, UINT64 navigation) {
  if (closed) return;
  // The host is asked first and the case's network table only if it gave no answer, so an address
  // the host serves needs no entry in the table.
  std::optional<int> status = request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  if (!status) {
    // Not answered by the host: the case's network table answers, by the longest matching address prefix.
    const nlohmann::json network = wv2_double::settings().value("network", nlohmann::json::object());
    std::string address = narrow(uri.c_str());
    size_t best = 0;
    if (network.is_object()) {
      for (const auto& [prefix, answer] : network.items()) {
        // The longest prefix wins, whatever the table's order. With "app:" giving 200 and "app:x"
        // giving 404, the address "app:xy" first takes 200 with best 4, then 404 with best 5. The
        // test is >= and not >, so that a prefix of length zero can be taken while best is still
        // 0. An entry whose value is not an integer is passed over.
        if (address.rfind(prefix, 0) == 0 && prefix.size() >= best && answer.is_number_integer()) {
          best = prefix.size();
          status = answer.get<int>();
        }
      }
    }
    // Logged as unmodelled so that a missing entry in the case's table shows up in the log and not
    // merely as a failed connection.
    if (!status) record({{"call", "network request"}, {"view", id}, {"uri", address}, {"unmodelled", true}});
  }
  // The source changes even when the navigation is going to fail. It changes after the host was
  // asked, so a handler that reads get_Source during the request still sees the old address, and
  // before completion, so a NavigationCompleted handler sees the new one.
  source = uri;
  record(
      {{"event", "SourceChanged"}, {"view", id}, {"uri", narrow(uri.c_str())}, {"navigation", navigation}});
  if (!status) {
    later([this, navigation] {
      complete(navigation, false, facts::kUnansweredWebStatus, facts::kNoResponseStatus);
    });
    return;
  }
  int http_status = *status;
  // 200 and 399 succeed; 400, 404 and 500 fail. A failing status is passed on as it is, which lets
  // the shell tell an HTTP error from no response, where the status is 0.
  bool success = http_status < facts::kFirstFailingStatus;
  later([this, navigation, success, http_status] {
    // Both arms give UNKNOWN. The second is the assumption kept in engine_facts.h and can change
    // there without touching the status of a successful navigation.
    complete(navigation, success,
             success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : facts::kHttpErrorWebStatus, http_status);
  });
}

void View::complete(UINT64 navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
  // Close may fall between the load and this step. The shell then gets no NavigationCompleted, so
  // it cannot wait for one after closing a view.
  if (closed) return;
  record({{"event", "NavigationCompleted"},
          {"view", id},
          {"navigation", navigation},
          {"success", success},
          {"web_error_status", static_cast<int>(status)},
          {"http_status", http_status}});
  Ref<NavigationCompletedArgs> args(new NavigationCompletedArgs(navigation, success, status, http_status),
                                    false);
  navigation_completed.raise(webview, args.get());
}

std::optional<int> View::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  bool filtered = false;
  // Several filters may match one address, but the result is a single yes or no, so the handlers
  // are called once per request and not once per filter.
  for (const auto& [pattern, filter_context] : filters) {
    if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
        wildcard_match(pattern, uri))
      filtered = true;
  }
  nlohmann::json line = {{"event", "WebResourceRequested"},
                         {"view", id},
                         {"uri", narrow(uri.c_str())},
                         {"context", context_name(context)},
                         {"filtered", filtered}};
  if (!filtered) {
    // A request that no filter matches is logged as well, with filtered false, so a case can tell
    // a missing filter from a handler that gave no answer.
    record(std::move(line));
    return std::nullopt;
  }
  record(line);
  Ref<ResourceRequestedArgs> args(new ResourceRequestedArgs(uri, context), false);
  // The handlers run inside this call and the answer is read right after it, so the host must have
  // called put_Response before its handler returns.
  web_resource_requested.raise(webview, args.get());
  nlohmann::json answer = {{"event", "WebResourceResponse"}, {"view", id}, {"uri", narrow(uri.c_str())}};
  if (!args->answered()) {
    answer["answered"] = false;
    record(std::move(answer));
    return std::nullopt;
  }
  ResponseFake* response = args->response();
  // The host answered, but with an object not made by CreateWebResourceResponse, so its status and
  // body cannot be read. It is logged as unmodelled and then treated like no answer.
  if (!response) {
    answer["answered"] = true;
    answer["unmodelled"] = true;
    answer["call"] = "a response object the double did not create";
    record(std::move(answer));
    return std::nullopt;
  }
  answer["answered"] = true;
  answer["status"] = response->status;
  answer["reason"] = narrow(response->reason.c_str());
  answer["headers"] = narrow(response->headers.c_str());
  // The body can be any bytes, an image for instance, while a JSON string has to be UTF-8; base64
  // carries it unchanged. This read leaves the stream at its end.
  answer["body_base64"] = base64(read_stream(response->content.get()));
  record(std::move(answer));
  return response->status;
}

// The log line holds the source but not the message text. Unlike a page's own message, this one
// depends on no script and no setting, just on the view being open.
void View::message(const std::wstring& source_address, const std::wstring& json) {
  if (closed) return;
  record({{"event", "WebMessageReceived"}, {"view", id}, {"source", narrow(source_address.c_str())}});
  Ref<WebMessageArgs> args(new WebMessageArgs(source_address, json), false);
  web_message_received.raise(webview, args.get());
}

void View::close() {
  // Set before the handlers are released: dropping the last reference may run a handler's
  // destructor, and a call it makes into the view must already be refused. Close may also come
  // from inside a handler, which works because Event::raise goes through a copy.
  closed = true;
  // The handlers are released at Close.
  navigation_starting.handlers.clear();
  navigation_completed.handlers.clear();
  web_message_received.handlers.clear();
  web_resource_requested.handlers.clear();
  permission_requested.handlers.clear();
  process_failed.handlers.clear();
}

void View::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (closed) return;
  // For the other kinds, such as a render process that ended, the failure concerns this view
  // alone, and it stays open and usable.
  std::vector<View*> affected{this};
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && facts::kBrowserExitClosesEveryView) {
    // The browser process serves every view of the environment: each hears of its end, then each is closed.
    affected.clear();
    // The list is made before a handler runs. A handler may well create a new view in answer to
    // the failure; that adds to the map but not to this list, so the new view is neither told of
    // the old failure nor closed below.
    for (auto& [other_id, other] : views) {
      if (!other->closed) affected.push_back(other);
    }
  }
  for (View* view : affected) {
    if (view->closed) continue;  // closed by the app in an earlier view's handler
    record({{"event", "ProcessFailed"}, {"view", view->id}, {"kind", static_cast<int>(kind)}});
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
    view->process_failed.raise(view->webview, args.get());
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && facts::kBrowserExitClosesEveryView) {
    // Closing is a second pass so that every handler is called while the other views are still
    // open. With views 1, 2 and 3, if view 1's handler closes view 2, then 1 and 3 get both a
    // ProcessFailed and a ClosedByRuntime line, and 2 gets neither. Calling close() on view 2
    // again changes nothing.
    for (View* view : affected) {
      if (!view->closed) record({{"event", "ClosedByRuntime"}, {"view", view->id}});
      view->close();
    }
  }
}

void View::ask_permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated) {
  if (closed) return;
  record({{"event", "PermissionRequested"},
          {"view", id},
          {"uri", narrow(uri.c_str())},
          {"kind", static_cast<int>(kind)}});
  Ref<PermissionArgs> args(new PermissionArgs(uri, kind, user_initiated), false);
  // The state is final once this returns, and it is logged whether or not a handler was
  // registered, so a case sees DEFAULT when the shell left the question open.
  permission_requested.raise(webview, args.get());
  // DEFAULT: the runtime decides, and for most kinds asks the player in a prompt.
  record({{"event", "PermissionDecided"}, {"view", id}, {"state", permission_state_name(args->state())}});
}

// ---- Environment --------------------------------------------------------------------------------------

class EnvironmentFake final : public Fake<Unmodelled_ICoreWebView2Environment> {
 public:
  explicit EnvironmentFake(std::wstring version)
      : Fake("ICoreWebView2Environment", {&IID_ICoreWebView2Environment}), version_(std::move(version)) {}

  // Accepts the request, records the view and returns; the handler hears the result from a later
  // turn of the loop, or after a "release_view" stimulus. S_OK therefore means no more than that
  // the creation has started.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (wrong_thread("ICoreWebView2Environment.CreateCoreWebView2Controller")) return facts::kWrongThread;
    wchar_t title[256] = {};
    // The title names the window in the log and in "hold_views". The buffer takes 255 characters
    // and the terminator, so a longer title is compared in its cut form. If the call fails, the
    // title stays empty.
    GetWindowTextW(parent, title, 256);
    // Ids start at 1 and follow the order of creation, which is how a case knows which view to
    // name. A call refused below adds nothing to the map, so the next call logs the same id again.
    int id = static_cast<int>(views.size()) + 1;
    record({{"call", "ICoreWebView2Environment.CreateCoreWebView2Controller"},
            {"view", id},
            {"parent_title", narrow(title)}});
    if (!handler || !IsWindow(parent)) return E_INVALIDARG;
    auto* view = new View;  // lives as long as the process
    view->id = id;
    view->parent = parent;
    // Entered before the creation completes, so that a held view can already be found by
    // "release_view" and the next creation gets a new id.
    views[id] = view;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    auto complete = [view, done] {
      // The window is tested again at completion, because it may have been destroyed while the
      // creation was queued or held. The handler is told in either case, so a shell that counts
      // open creations comes out right.
      if (!IsWindow(view->parent)) {
        record({{"event", "CreateCoreWebView2ControllerCompleted"},
                {"view", view->id},
                {"result", hresult_text(facts::kParentGone)}});
        done->Invoke(facts::kParentGone, nullptr);
        return;
      }
      // The three objects are made here and not at the request, so a null webview marks a view
      // that is still being created; "browser_exit" relies on that.
      view->controller = new ControllerFake(*view);  // the process's reference
      view->webview = new WebViewFake(*view);
      view->settings = new SettingsFake(*view);
      record(
          {{"event", "CreateCoreWebView2ControllerCompleted"}, {"view", view->id}, {"result", "0x00000000"}});
      // The handler is lent the pointer for the length of the call. A shell that wants to keep the
      // controller has to take a reference, as COM asks.
      done->Invoke(S_OK, view->controller);
    };
    // A view the case holds back (a slow one) is completed by a "release_view" stimulus.
    const nlohmann::json held = wv2_double::settings().value("hold_views", nlohmann::json::array());
    // The title has to match an entry exactly. An entry that is not a string equals no title, and
    // a setting that is not an array holds nothing back.
    if (held.is_array() && std::find(held.begin(), held.end(), narrow(title)) != held.end()) {
      record({{"event", "CreationHeld"}, {"view", id}});
      view->held_creation = complete;
    } else {
      later(complete);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (wrong_thread("ICoreWebView2Environment.CreateWebResourceResponse")) return facts::kWrongThread;
    record({{"call", "ICoreWebView2Environment.CreateWebResourceResponse"}, {"status", status}});
    // The object made below starts with one reference, which belongs to the caller; put_Response
    // takes a further one. A null reason or header text becomes an empty one, so the log always
    // has both fields.
    if (!response) return E_POINTER;
    *response = new ResponseFake(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (wrong_thread("ICoreWebView2Environment.get_BrowserVersionString")) return facts::kWrongThread;
    record({{"call", "ICoreWebView2Environment.get_BrowserVersionString"}});
    return copy_out(version_, version);
  }

 private:
  std::wstring version_;
};

// Null for a missing view, one that is not an integer, and an id not handed out. Closed views and
// views still being created are found: the first so that a late stimulus is dropped by the view
// itself, the second for "release_view".
View* find_view(const nlohmann::json& command) {
  if (!command.contains("view") || !command["view"].is_number_integer()) return nullptr;
  auto found = views.find(command["view"].get<int>());
  return found == views.end() ? nullptr : found->second;
}

// A missing key or a value that is not a string gives an empty text and no error.
std::wstring text_of(const nlohmann::json& command, const char* key) {
  return command.contains(key) && command[key].is_string() ? widen(command[key].get<std::string>())
                                                           : std::wstring();
}

}  // namespace

// The new object's first reference goes to the caller, who has to release it or keep it for good.
ICoreWebView2Environment* make_environment(const std::wstring& version) {
  return new EnvironmentFake(version);
}

// Turns one command of the case into something the shell experiences. Events are queued with
// later, as the engine's would be; window commands go to the real window. A command that cannot be
// carried out is logged under "error" and changes nothing else. "mark" and "browser_exit" come
// before the view is looked up because they name none.
void run_command(const nlohmann::json& command) {
  std::string kind = command.value("do", "");
  if (kind == "mark") {
    // Delivered after everything asked for before it.
    later([name = command.value("name", "")] { record({{"event", "mark"}, {"name", name}}); });
    return;
  }
  if (kind == "browser_exit") {
    // The browser process behind every view ends: reported through the first view still open.
    View* open_view = nullptr;
    for (auto& [id, candidate] : views) {
      // The loop runs on to the end, but the last condition keeps the first match. Views without a
      // webview are passed over, since they are still being created or their creation failed.
      if (!candidate->closed && candidate->webview && !open_view) open_view = candidate;
    }
    if (!open_view) {
      record({{"error", "browser_exit with no open view"}, {"command", command}});
      return;
    }
    // Which view reports it makes no difference to the result: fail_process gathers the open views
    // itself for this kind.
    later([open_view] { open_view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); });
    return;
  }
  View* view = find_view(command);
  if (!view) {
    record({{"error", "a stimulus names no view of this run"}, {"command", command}});
    return;
  }
  if (kind == "message") {
    std::wstring source = text_of(command, "source");
    std::wstring json = text_of(command, "json");
    int repeat = command.value("repeat", 1);
    // Each repetition is queued separately, so other work can come between two messages. A repeat
    // of 0 or less sends nothing.
    for (int i = 0; i < repeat; ++i) later([view, source, json] { view->message(source, json); });
  } else if (kind == "navigate") {
    // This goes straight to the view, as when a page follows a link: the log shows the
    // navigation's events but no ICoreWebView2.Navigate call.
    view->navigate(text_of(command, "uri"));
  } else if (kind == "request") {
    std::wstring uri = text_of(command, "uri");
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = context_from(command.value("context", ""));
    // Asks for a resource as a loaded page would. The status is dropped, the source stays, and
    // neither the network table nor a navigation event is involved, so the result is found in the
    // log alone.
    later([view, uri, context] { view->request(uri, context); });
  } else if (kind == "process_failed") {
    // Without a "kind" the value is 0, which in the SDK's enum is the end of the browser process,
    // so such a command closes every view and not just the one it names.
    auto failure = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(command.value("kind", 0));
    later([view, failure] { view->fail_process(failure); });
  } else if (kind == "permission") {
    std::wstring uri = text_of(command, "uri");
    auto permission = static_cast<COREWEBVIEW2_PERMISSION_KIND>(command.value("kind", 0));
    bool user_initiated = command.value("user_initiated", true);
    later([view, uri, permission, user_initiated] { view->ask_permission(uri, permission, user_initiated); });
  } else if (kind == "release_view") {
    // Also the answer to a second release of the same view, since the exchange below empties
    // held_creation when it queues the completion.
    if (!view->held_creation) {
      record({{"error", "release_view names a view that is not held"}, {"command", command}});
      return;
    }
    later(std::exchange(view->held_creation, nullptr));
  } else if (kind == "minimise") {
    // The player minimises the window, or brings it back; the window hears it as it would from the system.
    ShowWindow(view->parent, SW_MINIMIZE);
  } else if (kind == "restore") {
    ShowWindow(view->parent, SW_RESTORE);
  } else if (kind == "move") {
    RECT rect{};
    GetWindowRect(view->parent, &rect);
    // The offsets are added to the window's present place: left 100 with dx 30 gives 130, and a
    // missing offset counts as 0. The flags make the call ignore the zero size and the null
    // insert-after window, and keep the focus where it is.
    SetWindowPos(view->parent, nullptr, rect.left + command.value("dx", 0), rect.top + command.value("dy", 0),
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (kind == "close") {
    // The player closes the window: the window gets WM_CLOSE from its own loop.
    PostMessageW(view->parent, WM_CLOSE, 0, 0);
  } else {
    // Reached only when the command named a known view, because the lookup above comes first; an
    // unknown stimulus without a view is reported as naming no view.
    record({{"error", "unknown stimulus"}, {"command", command}});
  }
}

// The log line keeps a gap in the double apart from a refusal the engine itself would give: a
// shell that fails on E_NOTIMPL can be traced to the method named here.
HRESULT unmodelled(const char* method) {
  record({{"call", method}, {"unmodelled", true}, {"answer", "E_NOTIMPL"}});
  return E_NOTIMPL;
}

}  // namespace wv2_double
