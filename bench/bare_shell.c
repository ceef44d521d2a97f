// The bare stack the app is measured against: one GTK 3 window, full screen and undecorated like the app's
// default start, hosting one WebKit web view with the engine's default settings, and a script message handler
// with reply named "bench" that answers every message with null at once.
//
//   bare_shell --page FILE   serves FILE from memory at bench://app/index.html and loads it
//   bare_shell --url URL     loads URL
//   --second-page FILE       also hosts FILE (at bench://app/second.html) in a second web view sharing the
//                            first one's web process, in a window that is never shown: the app's window pair
//   --events                 the second view's page gets a window.__morvaneInvoke that posts to the same
//                            handler; its messages {command: "audio_event", args: {event, time, duration}}
//                            are answered with null and then carried to the first view as one evaluated
//                            script calling window.__MORVANE_AUDIO_EVENT: the app's path for music events
//
// Messages {command: "resize", width, height} are carried out in arrival order, 150 ms apart, off the page's
// way (like the app's paced resizes): each leaves full screen, and after its pause resizes the window and is
// answered. A message {command: "state"} is answered once the resizes before it are done. A message
// {command: "relay", script} is answered with null, and then the script is evaluated in the second view
// (like the app's audio commands). Every other message is answered with null at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static GBytes *page_bytes, *second_bytes;
static GtkWidget* toplevel;
static WebKitWebView *first_view, *second_view;

enum { kResizePauseMs = 150 };
typedef struct {
  int width, height;  // 0 for a state read
  WebKitScriptMessageReply* reply;
  JSCContext* context;
} Pending;
static GQueue pending = G_QUEUE_INIT;
static gboolean pacing;

static void answer_null(WebKitScriptMessageReply* reply, JSCContext* context) {
  JSCValue* answer = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

static void finish(Pending* job) {
  answer_null(job->reply, job->context);
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->context);
  g_free(job);
}

static gboolean next_job(gpointer data);

// Starts the job at the head of the queue: a state read is answered at once, a resize leaves full screen
// now and is carried out after its pause.
static void start_head(void) {
  while (!g_queue_is_empty(&pending)) {
    Pending* job = g_queue_peek_head(&pending);
    if (job->width > 0 || job->height > 0) {
      gtk_window_unfullscreen(GTK_WINDOW(toplevel));
      pacing = TRUE;
      g_timeout_add(kResizePauseMs, next_job, NULL);
      return;
    }
    finish(g_queue_pop_head(&pending));
  }
  pacing = FALSE;
}

static gboolean next_job(gpointer data) {
  (void)data;
  Pending* job = g_queue_pop_head(&pending);
  if (job->width > 0 && job->height > 0) gtk_window_resize(GTK_WINDOW(toplevel), job->width, job->height);
  finish(job);
  start_head();
  return G_SOURCE_REMOVE;
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  GBytes* bytes = path && strcmp(path, "/second.html") == 0 && second_bytes ? second_bytes : page_bytes;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(bytes), "text/html");
  g_object_unref(stream);
}

static int int_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  int result = jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
  g_object_unref(value);
  return result;
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  Pending* job = NULL;
  if (jsc_value_is_object(message)) {
    JSCValue* command = jsc_value_object_get_property(message, "command");
    if (jsc_value_is_string(command)) {
      char* name = jsc_value_to_string(command);
      if (strcmp(name, "audio_event") == 0 && first_view) {
        JSCValue* args = jsc_value_object_get_property(message, "args");
        JSCValue* event = jsc_value_object_get_property(args, "event");
        JSCValue* time = jsc_value_object_get_property(args, "time");
        JSCValue* duration = jsc_value_object_get_property(args, "duration");
        char* event_json = jsc_value_to_json(event, 0);
        char* script = g_strdup_printf(
            "if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT(%s, %.17g, %.17g);",
            event_json ? event_json : "\"\"", jsc_value_is_number(time) ? jsc_value_to_double(time) : 0.0,
            jsc_value_is_number(duration) ? jsc_value_to_double(duration) : 0.0);
        answer_null(reply, jsc_value_get_context(message));
        webkit_web_view_evaluate_javascript(first_view, script, -1, NULL, NULL, NULL, NULL, NULL);
        g_free(script);
        g_free(event_json);
        g_object_unref(duration);
        g_object_unref(time);
        g_object_unref(event);
        g_object_unref(args);
        g_free(name);
        g_object_unref(command);
        return TRUE;
      }
      if (strcmp(name, "relay") == 0 && second_view) {
        JSCValue* script = jsc_value_object_get_property(message, "script");
        char* text = jsc_value_is_string(script) ? jsc_value_to_string(script) : NULL;
        answer_null(reply, jsc_value_get_context(message));
        if (text) webkit_web_view_evaluate_javascript(second_view, text, -1, NULL, NULL, NULL, NULL, NULL);
        g_free(text);
        g_object_unref(script);
        g_free(name);
        g_object_unref(command);
        return TRUE;
      }
      if (strcmp(name, "resize") == 0 || strcmp(name, "state") == 0) {
        job = g_new0(Pending, 1);
        if (strcmp(name, "resize") == 0) {
          job->width = int_property(message, "width");
          job->height = int_property(message, "height");
          if (job->width <= 0 && job->height <= 0) job->width = 1;
        }
      }
      g_free(name);
    }
    g_object_unref(command);
  }
  if (!job) {
    answer_null(reply, jsc_value_get_context(message));
    return TRUE;
  }
  job->reply = webkit_script_message_reply_ref(reply);
  job->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  g_queue_push_tail(&pending, job);
  if (!pacing) start_head();
  return TRUE;
}

static GBytes* read_page(const char* path) {
  gchar* content = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(path, &content, &length, &error)) {
    fprintf(stderr, "bare_shell: %s\n", error->message);
    g_error_free(error);
    return NULL;
  }
  return g_bytes_new_take(content, length);
}

int main(int argc, char** argv) {
  const char *page = NULL, *url = NULL, *second = NULL;
  gboolean events = FALSE;
  for (int i = 1; i < argc; i++) {
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(argv[i], "--events") == 0)
      events = TRUE;
    else if (value && strcmp(argv[i], "--page") == 0)
      page = argv[++i];
    else if (value && strcmp(argv[i], "--url") == 0)
      url = argv[++i];
    else if (value && strcmp(argv[i], "--second-page") == 0)
      second = argv[++i];
  }
  if (!page == !url) {
    fprintf(stderr, "usage: bare_shell (--page FILE | --url URL) [--second-page FILE [--events]]\n");
    return 2;
  }
  if (page && !(page_bytes = read_page(page))) return 1;
  if (second && !(second_bytes = read_page(second))) return 1;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "bare_shell: cannot open the display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", on_scheme_request, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  printf("hardware-acceleration-policy=%d\n",
         (int)webkit_settings_get_hardware_acceleration_policy(settings));
  fflush(stdout);

  toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(toplevel), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(toplevel), 800, 600);
  gtk_window_set_decorated(GTK_WINDOW(toplevel), FALSE);
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(toplevel, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_window_fullscreen(GTK_WINDOW(toplevel));
  gtk_widget_realize(toplevel);
  gtk_widget_show(toplevel);

  webkit_web_view_load_uri(view, page ? "bench://app/index.html" : url);

  first_view = view;
  if (second) {
    WebKitUserContentManager* second_content = webkit_user_content_manager_new();
    if (events) {
      webkit_user_content_manager_register_script_message_handler_with_reply(second_content, "bench", NULL);
      g_signal_connect(second_content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                       NULL);
      WebKitUserScript* invoke = webkit_user_script_new(
          "window.__morvaneInvoke = function (command, args) {"
          "  return window.webkit.messageHandlers.bench.postMessage({ command: command, args: args || {} });"
          "};",
          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
      webkit_user_content_manager_add_script(second_content, invoke);
      webkit_user_script_unref(invoke);
    }
    WebKitWebView* other = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view,
                                                        "user-content-manager", second_content, NULL));
    g_object_unref(second_content);
    second_view = other;
    // Like the app's music window: a top-level window that is never shown, so never realized.
    GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(hidden), GTK_WIDGET(other));
    gtk_widget_show(GTK_WIDGET(other));
    webkit_web_view_load_uri(other, "bench://app/second.html");
  }
  gtk_main();
  return 0;
}
