// halvane-bare-window: the floor for the program's design, to measure the program against. A
// bare GTK 3 + WebKitGTK 4.1 window of the program's size showing the same embedded page through
// the same halvane:// scheme, with the same bridge script and only as much of a back end as the
// page needs to reach its dashboard: subscriptions, one fixed box status, and that status again
// every second as an event, the way a box pushes it. No tray, no network, no run time.
//
//   halvane-bare-window [--no-box]
//
// With --no-box no box ever answers, so the page stays on its waiting screen, spinner turning.
//
// It writes "first bridge call: <command>" to standard error when the page's first call arrives
// (the program's own record of that moment is on the target halvane_app::shell, at debug).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assets/embedded_assets.hpp"
#include "config/compiled_config.hpp"
#include "context/embedded_page.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_script.hpp"

namespace {

using nlohmann::json;
namespace shell = halvane::shell;

// What a set-up box that is connected and has Tor up reports.
const char* const kStatus =
    R"({"tor_bootstrap":100,"wifi_connected":true,"wifi_ssid":"Maison","bridges_count":3,)"
    R"("noise_active":true,"jitter_active":true,"led_color":"green","uptime_seconds":93784,)"
    R"("setup_done":true,"paused":false,"local_ip":"192.168.100.2","pi_update_available":false,)"
    R"("pi_update_version":null})";

struct Window {
  std::unique_ptr<halvane::assets::EmbeddedAssets> assets;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::vector<unsigned>> listeners;  // event -> subscription ids
  unsigned next_id = 1;
  bool called = false;
  bool box = true;
  bool pushing = false;
};

void emit(Window& window, const std::string& event, const std::string& payload) {
  const auto found = window.listeners.find(event);
  if (found == window.listeners.end()) return;
  const std::string script = shell::event_delivery_script(event, payload, found->second);
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean push_status(gpointer data) {
  emit(*static_cast<Window*>(data), "status-updated", kStatus);
  return G_SOURCE_CONTINUE;
}

// The answers the page gets; anything it needs no answer for is refused as the shell would.
halvane::command::Answer answer(Window& window, const shell::CallMessage& message) {
  const json* args = std::get_if<json>(&message.arguments);
  if (message.command == "event:listen" && args != nullptr && args->contains("event")) {
    const unsigned id = window.next_id++;
    const std::string event = args->at("event").get<std::string>();
    window.listeners[event].push_back(id);
    // The box is there as soon as the page listens for its status, and then reports every second.
    if (event == "status-updated" && window.box && !window.pushing) {
      window.pushing = true;
      g_timeout_add(
          0,
          [](gpointer data) -> gboolean {
            emit(*static_cast<Window*>(data), "box-connected", "null");
            return G_SOURCE_REMOVE;
          },
          &window);
      g_timeout_add(1000, push_status, &window);
    }
    return {true, std::to_string(id)};
  }
  if (message.command == "get_status" && window.box) return {true, kStatus};
  if (message.command == "is_kill_switch_enabled") return {true, "false"};
  return {false, json("Command " + message.command + " not found").dump()};
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& window = *static_cast<Window*>(data);
  char* text = jsc_value_to_string(value);
  auto message = shell::parse_call_message(text != nullptr ? text : "");
  g_free(text);
  halvane::command::Answer reply_answer{false, json("bad call").dump()};
  if (message) {
    if (!window.called) {
      window.called = true;
      std::fprintf(stderr, "first bridge call: %s\n", message->command.c_str());
      std::fflush(stderr);
    }
    reply_answer = answer(window, *message);
  }
  const std::string envelope = shell::answer_envelope(reply_answer);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = window.assets->serve(path != nullptr ? path : "/");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes own the body from here on and free it with themselves.
  auto body = std::make_unique<std::vector<std::uint8_t>>(std::move(asset->body));
  const void* start = body->data();
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      start, size,
      [](gpointer owned) {
        std::unique_ptr<std::vector<std::uint8_t>> release(
            static_cast<std::vector<std::uint8_t>*>(owned));
      },
      body.release());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (asset->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const json config = json::parse(halvane_app::config::app_json());
  const json& frame = config.at("app").at("windows").at(0);

  Window window;
  window.box = !(argc > 1 && std::string(argv[1]) == "--no-box");
  window.assets = std::make_unique<halvane::assets::EmbeddedAssets>(
      halvane_app::context::embedded_page(),
      config.at("app").at("security").at("csp").get<std::string>());

  // The program's web context: its own data folders, the web process confined.
  const std::string identifier = config.at("identifier").get<std::string>();
  const std::string data = std::string(g_get_user_data_dir()) + "/" + identifier;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + identifier;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "halvane", serve, &window, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "halvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "halvane");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = std::string(shell::bridge_script_source()) + "({\"openLinks\":true});";
  const char* pages[] = {"halvane://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::halvane", G_CALLBACK(on_message),
                   &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvane",
                                                                         nullptr);

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), frame.at("title").get<std::string>().c_str());
  gtk_window_set_default_size(GTK_WINDOW(top), frame.at("width").get<int>(),
                              frame.at("height").get<int>());
  gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
  gtk_window_set_position(GTK_WINDOW(top), GTK_WIN_POS_CENTER);
  window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window.view));
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(window.view, "halvane://localhost/index.html");
  gtk_widget_show_all(top);
  gtk_main();
  g_object_unref(context);
  return 0;
}
