// The two loader functions the shell takes from WebView2Loader.dll: the runtime's version, and the
// environment, created as the case settings say.
#include <optional>
#include <string>

#include "double_core.h"
#include "engine_facts.h"
#include "fakes.h"

namespace {

using namespace wv2_double;

// The runtime the case plays: its version, or nothing when none is installed.
std::optional<std::wstring> runtime_version() {
  const nlohmann::json& runtime = settings().value("runtime", nlohmann::json::object());
  if (!runtime.value("installed", false)) return std::nullopt;
  return widen(runtime.value("version", ""));
}

}  // namespace

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  auto installed = runtime_version();
  record({{"call", "GetAvailableCoreWebView2BrowserVersionString"},
          {"browser_folder", browser_folder ? nlohmann::json(narrow(browser_folder)) : nlohmann::json()},
          {"installed", installed.has_value()}});
  if (!version) return E_POINTER;
  *version = nullptr;
  if (!installed) return facts::kRuntimeAbsent;
  return copy_out(*installed, version);
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  LPWSTR arguments = nullptr;
  std::string argument_text;
  if (options && SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments)) && arguments) {
    argument_text = narrow(arguments);
    CoTaskMemFree(arguments);
  }
  auto installed = runtime_version();
  const nlohmann::json& environment = settings().value("environment", nlohmann::json::object());
  HRESULT result = hresult_from(environment.value("result", nlohmann::json()));
  record(
      {{"call", "CreateCoreWebView2EnvironmentWithOptions"},
       {"browser_folder", browser_folder ? nlohmann::json(narrow(browser_folder)) : nlohmann::json()},
       {"user_data_folder", user_data_folder ? nlohmann::json(narrow(user_data_folder)) : nlohmann::json()},
       {"additional_browser_arguments", argument_text},
       {"result", hresult_text(result)}});
  if (!handler) return E_INVALIDARG;
  if (!installed) return facts::kRuntimeAbsent;
  // The calling thread is the UI thread from now on: every later call and callback belongs to it.
  bind_ui_thread();
  start_commands(run_command);
  handler->AddRef();
  later([handler, result, version = *installed] {
    record({{"event", "CreateCoreWebView2EnvironmentCompleted"}, {"result", hresult_text(result)}});
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
    } else {
      ICoreWebView2Environment* environment = make_environment(version);  // the process's reference
      handler->Invoke(S_OK, environment);
    }
    handler->Release();
  });
  return S_OK;
}
