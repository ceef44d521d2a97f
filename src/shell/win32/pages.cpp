// The packaged pages on the shell's own origin: every request to it is answered from the shell's page
// source with the page's headers and a fresh style nonce, and never reaches the network.
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <shlwapi.h>
#include <wincrypt.h>

#include <WebView2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/bridge_gate.h"
#include "shell/win32/webview.h"
#include "shell/win32/webview_internal.h"

namespace morvane::shell::win32 {
namespace {

// The path of a request on the packaged origin, without query or fragment ("/index.html").
std::string packaged_path(std::string_view uri) {
  std::string_view rest = uri.substr(kPackagedOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

}  // namespace

// Standard Base64 of `bytes` random bytes from the system's random source.
std::string random_base64(std::size_t bytes) {
  std::vector<BYTE> data(bytes);
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data.data(), static_cast<ULONG>(data.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return {};
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data.data(), static_cast<DWORD>(data.size()), flags, nullptr, &length)) return {};
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(data.data(), static_cast<DWORD>(data.size()), flags, text.data(), &length))
    return {};
  text.resize(length);
  return text;
}

void WebViewEngine::State::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw_uri))) return;
  std::string uri = take_string(raw_uri);
  if (uri_origin(uri) != kPackagedOrigin) return;

  std::string nonce = random_base64(18);
  std::optional<ServedPage> page;
  if (config.pages && !nonce.empty()) page = config.pages(packaged_path(uri), nonce);

  Com<IStream> content;
  int status = 404;
  const wchar_t* reason = L"Not Found";
  std::string headers;
  if (page) {
    content = Com<IStream>();
    *content.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(page->content.data()),
                                       static_cast<UINT>(page->content.size()));
    status = 200;
    reason = L"OK";
    for (const auto& [name, value] :
         page_response_headers(page->content_type, page->content_security_policy)) {
      if (!headers.empty()) headers += "\r\n";
      headers += name + ": " + value;
    }
  }
  Com<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment->CreateWebResourceResponse(content.get(), status, reason, widen(headers).c_str(),
                                                       response.put())))
    args->put_Response(response.get());
}

}  // namespace morvane::shell::win32
