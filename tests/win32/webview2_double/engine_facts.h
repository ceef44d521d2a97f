// What the double assumes about the engine, each where its source says so. A behaviour of the double that
// is not named here follows from the call's own arguments or from the case settings.
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>

namespace wv2_double::facts {

// GetAvailableCoreWebView2BrowserVersionString "Returns HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) if it fails
// to find an installed WebView2 runtime"; CreateCoreWebView2EnvironmentWithOptions answers the same.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#getavailablecorewebview2browserversionstring
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
inline const HRESULT kRuntimeAbsent = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// "The WebView2 must be created on a UI thread that uses a message pump. All callbacks occur on that thread,
// and requests into the WebView2 must be done on that thread." A call from another thread is refused with
// COM's wrong-apartment error. Completion handlers and events likewise run from that thread's message
// loop, never inside the call that asked for them: "Callbacks, including event handlers and completion
// handlers, run serially."
// https://learn.microsoft.com/microsoft-edge/webview2/concepts/threading-model
inline const HRESULT kWrongThread = RPC_E_WRONG_THREAD;

// A navigation's events: NavigationStarting, then (a network request: WebResourceRequested for a filtered
// address) SourceChanged, ContentLoading, ..., NavigationCompleted. The double raises the events the shell
// registers for, in this order, each from its own turn of the loop; get_Source changes at SourceChanged.
// https://learn.microsoft.com/microsoft-edge/webview2/concepts/navigation-events
inline constexpr const char* kNavigationOrder[] = {"NavigationStarting", "WebResourceRequested",
                                                   "SourceChanged", "ContentLoading", "NavigationCompleted"};

// A new web view's document before its first navigation.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#get_source
inline constexpr const wchar_t* kInitialSource = L"about:blank";

// IsSuccess is "FALSE for a navigation that ended up in an error page (failures due to no network, DNS
// lookup failure, HTTP server responds with 4xx)"; HttpStatusCode is the response's status ("404 if a page
// was not found"), and 0 when the navigation failed before a response was received. The double counts
// every status from 400 up as a failure (5xx as 4xx: the page does not say otherwise).
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationcompletedeventargs#get_issuccess
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationcompletedeventargs2#get_httpstatuscode
inline constexpr int kFirstFailingStatus = 400;
inline constexpr int kNoResponseStatus = 0;
// The WebErrorStatus of a navigation that got an HTTP error answer: the pages name no value for it.
// Assumed UNKNOWN until a real run says otherwise.
inline constexpr COREWEBVIEW2_WEB_ERROR_STATUS kHttpErrorWebStatus = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
// A navigation the case's network table does not answer cannot connect.
inline constexpr COREWEBVIEW2_WEB_ERROR_STATUS kUnansweredWebStatus =
    COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;

// "The creation will fail with E_ABORT if parentWindow is destroyed before the creation is finished."
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2environment#createcorewebview2controller
inline const HRESULT kParentGone = E_ABORT;

// "After running Close, most methods will fail and event handlers stop running. Specifically, the WebView
// releases the associated references to any associated event handlers when Close is run." The page names
// no error code; the double answers ERROR_INVALID_STATE.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller#close
inline const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// ProcessFailed with RENDER_PROCESS_EXITED: "A new render process is created automatically and navigated
// to an error page. You can use the Reload method to try to recover". The double raises the event only; it
// shows no error page of its own (its Source stays), so a shell that waits for a navigation after a crash
// waits for its own.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2processfailedeventargs#get_processfailedkind
inline constexpr bool kRenderExitNavigatesToErrorPage = false;

// ProcessFailed with BROWSER_PROCESS_EXITED: "Indicates that the browser process ended unexpectedly. The
// WebView automatically moves to the Closed state. The app has to recreate a new WebView to recover from
// this failure." Every view of the environment hears it (they share the browser process), then is closed.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2processfailedeventargs#get_processfailedkind
inline constexpr bool kBrowserExitClosesEveryView = true;

// PermissionRequested: "If a deferral is not taken on the event args, the subsequent scripts are blocked
// until the event handler returns"; a state left at DEFAULT lets the runtime decide, which for most kinds
// is a prompt to the user. The double logs the state the handlers leave.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2permissionrequestedeventargs
inline constexpr COREWEBVIEW2_PERMISSION_STATE kUnhandledPermissionState =
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

// IsVisible: "WebView2 recommends that the app set the IsVisible property to FALSE when the app window is
// minimized" (a hidden view stops rendering and may be suspended); NotifyParentWindowPositionChanged
// "tells WebView that the main WebView parent (or any ancestor) HWND moved. This is needed for
// accessibility and certain dialogs in WebView to work correctly." The double records both calls.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller#put_isvisible
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller#notifyparentwindowpositionchanged

}  // namespace wv2_double::facts
