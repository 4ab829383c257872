// A GTK module that end-to-end tests load into the finished program (GTK_MODULES), so that they
// can run script in its page the way the page's own code runs: the program itself stays as it
// ships, and nothing of this reaches it unless a test asks for it.
//
// The folder named by HALVANE_E2E_PROBE_DIR is the way in: once the page of the program's first
// web view has loaded, a file "script.js" put there (whole, by rename) is taken, run as the body
// of an async function in the page, and what it resolves with is written, as JSON, to
// "result.json" (whole, by rename); a script that throws or rejects gives {"error": "<text>"}.
// At its start it also writes "homes": the three XDG homes that the libraries were sent to, as
// the program's environment holds them once GTK starts, one "NAME=value" line each ("NAME" alone
// when unset).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string probe_folder;
bool script_running = false;

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_BIN(widget)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child != nullptr ? find_view(child) : nullptr;
}

WebKitWebView* loaded_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    WebKitWebView* view = find_view(GTK_WIDGET(item->data));
    if (view != nullptr && !webkit_web_view_is_loading(view) &&
        webkit_web_view_get_uri(view) != nullptr) {
      found = view;
    }
  }
  g_list_free(windows);
  return found;
}

void write_whole(const std::string& name, const std::string& text) {
  const std::string path = probe_folder + "/" + name;
  const std::string part = path + ".part";
  g_file_set_contents(part.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
  std::rename(part.c_str(), path.c_str());
}

std::string error_result(const char* text) {
  JSCContext* context = jsc_context_new();
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* message = jsc_value_new_string(context, text);
  jsc_value_object_set_property(object, "error", message);
  char* json = jsc_value_to_json(object, 0);
  std::string result = json != nullptr ? json : R"({"error":"unknown"})";
  g_free(json);
  g_object_unref(message);
  g_object_unref(object);
  g_object_unref(context);
  return result;
}

void script_done(GObject* view, GAsyncResult* outcome, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
  std::string result;
  if (value == nullptr) {
    result = error_result(error != nullptr ? error->message : "the script failed");
    g_clear_error(&error);
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    result = json != nullptr ? json : "null";
    g_free(json);
    g_object_unref(value);
  }
  write_whole("result.json", result);
  script_running = false;
}

gboolean look_for_script(gpointer) {
  if (script_running) return G_SOURCE_CONTINUE;
  WebKitWebView* view = loaded_view();
  if (view == nullptr) return G_SOURCE_CONTINUE;
  const std::string path = probe_folder + "/script.js";
  gchar* body = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &body, &length, nullptr)) return G_SOURCE_CONTINUE;
  std::remove(path.c_str());
  script_running = true;
  webkit_web_view_call_async_javascript_function(view, body, static_cast<gssize>(length), nullptr,
                                                 nullptr, nullptr, nullptr, script_done, nullptr);
  g_free(body);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* folder = g_getenv("HALVANE_E2E_PROBE_DIR");
  if (folder == nullptr || folder[0] != '/') return;
  probe_folder = folder;
  std::string homes;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* value = g_getenv(name);
    homes += value != nullptr ? std::string(name) + "=" + value : std::string(name);
    homes += '\n';
  }
  write_whole("homes", homes);
  g_timeout_add(100, look_for_script, nullptr);
}
