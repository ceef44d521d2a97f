// The packaged pages on the shell's own URI scheme: each request is answered from the shell's page
// source with the page's security policy and a fresh style nonce, and never reaches the network.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shell/bridge_gate.h"
#include "shell/gtk/shell_internal.h"

namespace morvane::shell::gtk {

// Standard Base64 of `bytes` random bytes from the system's random source.
std::string random_base64(std::size_t bytes) {
  std::random_device source;
  std::vector<guchar> data(bytes);
  for (auto& b : data) b = static_cast<guchar>(source() & 0xFFu);
  gchar* text = g_base64_encode(data.data(), data.size());
  std::string out(text);
  g_free(text);
  return out;
}

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string nonce = random_base64(18);
  std::optional<ServedPage> page;
  if (shell->config().pages) page = shell->config().pages(path ? path : "", nonce);
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no packaged page at %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(page->content.data(), page->content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->content.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page_response_headers(page->content_type, page->content_security_policy)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void WebViewEngine::register_packaged_scheme() {
  const std::string& scheme = shell.config().scheme;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Without this, WebKit refuses the scheme for top-level navigation.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace morvane::shell::gtk
