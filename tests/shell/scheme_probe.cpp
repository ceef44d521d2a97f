// Loads pages from the application's scheme in a real GTK shell and prints, as one JSON object, what each
// page saw (did its inline script run, which styles applied, which policy violations it met) together
// with the bytes and the Content-Security-Policy header the shell served. Driven by tests/e2e/test_scheme.py
// under a virtual display.
#include <glib.h>

#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_config.h"
#include "pages/page_response.h"
#include "shell/gtk/gtk_shell.h"

namespace {

using namespace morvane;
using shell::ServedPage;

std::string sha256_source(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return out;
}

// A test page: a style with the nonce, a style without it, and one inline script. `hashed` is the text
// whose hash the policy admits; the page's script is `script`.
ServedPage test_page(const std::string& script, const std::string& hashed, std::string_view nonce) {
  ServedPage page;
  page.content =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style nonce=\"" + std::string(nonce) +
      "\">body { background-color: rgb(1, 2, 3); }</style><style>p { color: rgb(9, 9, 9); }</style>"
      "</head><body><p id=\"p\">text</p><script>" +
      script + "</script></body></html>";
  page.content_security_policy =
      content_security_policy_for_page(site_origin(), sha256_source(hashed), nonce);
  return page;
}

// Runs at document start in every probed page (user scripts are not subject to the page's policy).
constexpr const char* kProbeScript = R"js(
(function () {
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI, policy: e.originalPolicy });
  });
  window.addEventListener('load', function () {
    setTimeout(function () {
      var p = document.getElementById('p');
      var style = document.querySelector('style');
      var grid = document.getElementById('grid');
      window.__morvaneInvoke('report', {
        href: location.href,
        ran: window.__ran === true,
        background: getComputedStyle(document.body).backgroundColor,
        paragraph: p ? getComputedStyle(p).color : null,
        styleNonce: style ? style.nonce : null,
        gridWidth: grid ? grid.width : null,
        innerWidth: window.innerWidth,
        violations: violations
      });
    }, 300);
  });
})();
)js";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) paths = {"/good.html", "/bad.html", "/index.html", "/index.html"};

  nlohmann::json served = nlohmann::json::array();
  nlohmann::json seen = nlohmann::json::array();
  shell::ShellConfig config;
  config.site_origin = std::string(site_origin());
  config.page_api_script = kProbeScript;
  config.pages = [&served](std::string_view path, std::string_view nonce) -> std::optional<ServedPage> {
    std::optional<ServedPage> page;
    if (path == "/good.html") page = test_page("window.__ran = true;", "window.__ran = true;", nonce);
    if (path == "/bad.html") page = test_page("window.__ran = true; ", "window.__ran = true;", nonce);
    if (!page) page = pages::serve_packaged_page(path, nonce);
    if (page) {
      served.push_back({{"path", std::string(path)},
                        {"content", page->content},
                        {"policy", page->content_security_policy},
                        {"nonce", std::string(nonce)}});
    }
    return page;
  };
  shell::gtk::GtkShell shell(std::move(config));
  std::size_t next = 1;
  shell.set_call_handler([&](std::string_view command, const nlohmann::json& args, platform::Window& caller,
                             bridge::ReplyFn reply) {
    reply(bridge::Reply{true, nullptr, {}});
    if (command != "report") return;
    seen.push_back(args);
    if (next < paths.size()) {
      caller.eval("location.href = " + nlohmann::json("morvane://app" + paths[next++]).dump() + ";");
    } else {
      shell.request_exit(0);
    }
  });
  g_timeout_add_seconds(
      120, [](gpointer) -> gboolean { std::_Exit(3); }, nullptr);
  auto result = shell.run([&](platform::App& app) -> std::optional<std::string> {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.page = paths[0].substr(1);
    spec.title = "Scheme probe";
    spec.page_api = true;
    auto created = app.create_window(spec);
    if (!created.window) return created.error;
    return std::nullopt;
  });
  if (!result.ok) {
    std::cerr << result.error << std::endl;
    return 101;
  }
  std::cout << nlohmann::json{{"served", served}, {"seen", seen}}.dump() << std::endl;
  std::cout.flush();
  std::_Exit(0);
}
