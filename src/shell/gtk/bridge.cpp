// The page bridge: a script message handler with reply on each view, the bridge script that the page
// API calls through, the origin gate on each message, and the answers carried back on the main thread.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_script.h"
#include "shell/gtk/shell_internal.h"
#include "util/json_literal.h"

namespace morvane::shell::gtk {

std::string site_url_pattern(std::string_view origin) {
  GUri* parsed = g_uri_parse(std::string(origin).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::string(origin) + "/*";
  const char* host = g_uri_get_host(parsed);
  std::string pattern = g_uri_get_scheme(parsed);
  pattern.append("://").append(host ? host : "").append("/*");
  g_uri_unref(parsed);
  return pattern;
}

namespace {

// Every answer reaches the bridge script as JSON text of [true, VALUE] or [false, ERROR], which the
// script parses and turns into the page's result or rejection. Text is the cheapest value to carry
// across the engine's processes and is read in the page, not here; an error string may hold a NUL, which
// the text escapes.
void return_answer(WebKitScriptMessageReply* reply, JSCContext* context, const bridge::Reply& answer) {
  // The value is written as it is, not copied into an array first.
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  std::string text = answer.ok ? "[true," : "[false,";
  text += answer.ok ? answer.value.dump(-1, ' ', false, kReplace)
                    : nlohmann::json(answer.error).dump(-1, ' ', false, kReplace);
  text.push_back(']');
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  auto* engine =
      static_cast<WebViewEngine*>(g_object_get_data(G_OBJECT(window->toplevel()), "morvane-engine"));
  if (engine) engine->handle_message(*window, value, reply);
  return TRUE;
}

}  // namespace

// Registers the message handler on a new view's content manager and injects the bridge script (and the
// page API when the window offers it) at document start in the top frame of the allowed pages.
bool WebViewEngine::add_bridge(WebKitUserContentManager* content, const WindowSpec& spec) {
  const ShellConfig& config = shell.config();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr))
    return false;
  std::string packaged_pattern = config.scheme + "://" + std::string(kPackagedHost) + "/*";
  // WebKit's URL patterns hold no port; the port is checked at message time by the origin gate.
  std::string site_pattern = site_url_pattern(config.site_origin);
  bool site_allowed = spec.label == config.main_label && !config.site_origin.empty();
  std::vector<const char*> allow{packaged_pattern.c_str()};
  if (site_allowed) allow.push_back(site_pattern.c_str());
  allow.push_back(nullptr);
  // WebKit's allow list cannot tell ports apart, so each script also checks the page's origin itself:
  // a page of another port on the same host gets neither the token nor the page API. Neither has the
  // offline page, which only leads back to the site or quits the application.
  auto add = [&](const std::string& guarded) {
    WebKitUserScript* user_script =
        webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  };
  auto inject = [&](const std::string& script) {
    add(webkit_guarded(script, config.scheme, kPackagedHost, config.offline_page,
                       site_allowed ? std::string_view(config.site_origin) : std::string_view()));
  };
  inject(webkit_bridge_script(kHandlerName, calls.token()));
  if (spec.page_api && !config.page_api_script.empty()) inject(config.page_api_script);
  // The offline page: the bridge with the exit token, which admits its Quit button's exit_app only.
  add(webkit_offline_guarded(webkit_bridge_script(kHandlerName, calls.exit_token()), config.scheme,
                             kPackagedHost, config.offline_page));
  add(webkit_offline_guarded(offline_exit_script(), config.scheme, kPackagedHost, config.offline_page));
  return true;
}

void WebViewEngine::connect_bridge(GtkShellWindow& window) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window.view());
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), &window);
}

void WebViewEngine::handle_message(GtkShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The bridge script sends most messages as JSON text already. Any other value is written as JSON text
  // here (JSON.stringify in the engine, which writes lone surrogates as escapes). When the engine cannot
  // write it (a cycle, nesting beyond its limit), the command and the token are read on their own and the
  // argument object is marked unreadable.
  JSCContext* context = jsc_value_get_context(value);
  auto to_json = [context](JSCValue* part) {
    std::string text;
    if (gchar* json = jsc_value_to_json(part, 0)) {
      text = json;
      g_free(json);
    } else {
      jsc_context_clear_exception(context);
    }
    return text;
  };
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* sent = jsc_value_to_string(value);
    text = sent ? sent : "";
    g_free(sent);
  } else {
    text = to_json(value);
  }
  bool unreadable_args = false;
  if (text.empty() && jsc_value_is_object(value)) {
    text = "{";
    for (const char* key : {"command", "token"}) {
      JSCValue* part = jsc_value_object_get_property(value, key);
      if (jsc_value_is_string(part))
        text += std::string(text.size() > 1 ? "," : "") + "\"" + key + "\":" + to_json(part);
      g_object_unref(part);
    }
    text += "}";
    unreadable_args = true;
  }
  const char* uri = webkit_web_view_get_uri(window.view());
  // Every message has its reply object: the channel answers it, whatever the message holds.
  auto open = [reply, context](std::optional<double>) -> std::optional<ReplyChannel> {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    // A refusal rejects the page's promise itself: the page that gets it may have no bridge script to
    // read an answer's text (a page of another origin posting to the handler).
    return ReplyChannel{
        [reply, context](const bridge::Reply& answer) { return_answer(reply, context, answer); },
        [reply, context] {
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        },
        [reply](const std::string& error) {
          webkit_script_message_reply_return_error_message(reply, error.c_str());
        }};
  };
  calls.receive(PageCallPipeline::Message{text, uri ? uri : "", unreadable_args}, window, open);
}

}  // namespace morvane::shell::gtk
