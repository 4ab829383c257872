/*
 * Dispatches bridge calls. route_call sends names containing a colon to the built-in router, and
 * all others to the application's command handler, rejecting with a not-found text when there is
 * no handler or it declines. A built-in is checked against the route's authority, then looked up
 * in a static table of core app, event, path, window and webview commands. If it is not there, it
 * goes to the first plugin whose module matches the text before the first colon. Each core command
 * yields JSON or an error text, which answer turns into exactly one resolve or reject.
 */
#include "shell/builtins.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

#include "shell/arguments.hpp"
#include "shell/paths.hpp"

namespace halvane::shell {

namespace {

using nlohmann::json;

// Holds only references, so it must not outlive the single core command call it is built for.
struct CoreCall {
  std::string_view name;
  const command::Arguments& arguments;
  const CallOrigin& origin;
  App& app;
  EventRegistry& events;
};

using CoreCommand = std::function<Result<json>(const CoreCall&)>;

// Reads the working folder into a PATH_MAX buffer and trims it at the first NUL. On any getcwd
// failure path:resolve falls back to resolving against "/".
std::string current_folder() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

Result<std::string> event_name(const CoreCall& call) {
  auto event = args::text(call.name, call.arguments, "event");
  if (!event) return event;
  // The name is checked only after it is known to be a string; the rejection follows the same
  // "invalid args" layout as the args readers.
  if (!is_valid_event_name(*event)) {
    return fail("invalid args `event` for command `" + std::string(call.name) +
                "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
  }
  return event;
}

// The payload of an emit: any JSON value, null when absent.
Result<std::string> event_payload(const CoreCall& call) {
  const auto* object = std::get_if<json>(&call.arguments);
  if (object == nullptr) {
    // A bytes payload can never succeed here; args::value is called only because its lookup builds
    // the standard bytes rejection text.
    auto bytes = args::value(call.name, call.arguments, "payload");  // gives the bytes text
    return fail(std::move(bytes).error());
  }
  // A non-object argument or an absent key gives the payload null. Otherwise the value is written
  // back as JSON text with invalid UTF-8 replaced, so {"payload":{"a":1}} gives {"a":1}.
  if (!object->is_object()) return std::string("null");
  auto found = object->find("payload");
  return found == object->end() ? std::string("null")
                                : found->dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::shared_ptr<Window>> target_window(const CoreCall& call) {
  auto label = args::optional_text(call.name, call.arguments, "label");
  if (!label) return fail(std::move(label).error());
  // An absent or null label targets the window the call came from.
  const std::string wanted = label->value_or(std::string(call.origin.window_label));
  auto window = call.app.window(wanted);
  if (!window) return fail("window `" + wanted + "` not found");
  return window;
}

// A command that reads one thing of a window's state.
CoreCommand window_query(std::function<json(const WindowState&)> read) {
  // The window's state is read afresh on every call, and read only picks one field out of it.
  return [read = std::move(read)](const CoreCall& call) -> Result<json> {
    auto window = target_window(call);
    if (!window) return fail(std::move(window).error());
    auto state = (*window)->state();
    if (!state) return fail(std::move(state).error());
    return read(*state);
  };
}

json size(int width, int height) {
  return json{{"width", width}, {"height", height}};
}
json position(int x, int y) {
  return json{{"x", x}, {"y", y}};
}

Result<json> path_of(const CoreCall& call, const std::function<json(const std::string&)>& use) {
  auto path = args::text(call.name, call.arguments, "path");
  if (!path) return fail(std::move(path).error());
  return use(*path);
}

// Built once on first use. std::less<> allows lookup with a std::string key, and the map's sorted
// order is the order core_builtin_commands reports.
const std::map<std::string_view, CoreCommand, std::less<>>& core_commands() {
  static const std::map<std::string_view, CoreCommand, std::less<>> commands = {
      {"app:name", [](const CoreCall& c) -> Result<json> { return json(c.app.package().name); }},
      {"app:version",
       [](const CoreCall& c) -> Result<json> { return json(c.app.config().version); }},
      {"app:identifier",
       [](const CoreCall& c) -> Result<json> { return json(c.app.config().identifier); }},
      {"app:shell_version",
       [](const CoreCall&) -> Result<json> { return json(std::string(kShellVersion)); }},

      {"event:listen",
       [](const CoreCall& c) -> Result<json> {
         auto event = event_name(c);
         if (!event) return fail(std::move(event).error());
         // The listener is keyed by the calling webview's label, the same key event:unlisten uses;
         // the answer is the new listener id.
         return json(c.events.listen(c.origin.webview_label, *event));
       }},
      {"event:unlisten",
       [](const CoreCall& c) -> Result<json> {
         auto event = event_name(c);
         if (!event) return fail(std::move(event).error());
         auto id = args::id(c.name, c.arguments, "id");
         if (!id) return fail(std::move(id).error());
         // Answers null whatever unlisten finds, so an unknown id is not an error here.
         c.events.unlisten(c.origin.webview_label, *event, *id);
         return json(nullptr);
       }},
      {"event:emit",
       [](const CoreCall& c) -> Result<json> {
         auto event = event_name(c);
         if (!event) return fail(std::move(event).error());
         auto payload = event_payload(c);
         if (!payload) return fail(std::move(payload).error());
         auto sent = c.app.emit(*event, *payload);
         if (!sent) return fail(sent.error());
         return json(nullptr);
       }},
      {"event:emit_to",
       [](const CoreCall& c) -> Result<json> {
         // The target is read before the event, so a missing target is reported ahead of a bad
         // event name.
         auto target = args::text(c.name, c.arguments, "target");
         if (!target) return fail(std::move(target).error());
         auto event = event_name(c);
         if (!event) return fail(std::move(event).error());
         auto payload = event_payload(c);
         if (!payload) return fail(std::move(payload).error());
         auto sent = c.app.emit_to(*target, *event, *payload);
         if (!sent) return fail(sent.error());
         return json(nullptr);
       }},

      {"path:join",
       [](const CoreCall& c) -> Result<json> {
         auto parts = args::texts(c.name, c.arguments, "paths");
         if (!parts) return fail(std::move(parts).error());
         return json(paths::join(*parts));
       }},
      {"path:resolve",
       [](const CoreCall& c) -> Result<json> {
         auto parts = args::texts(c.name, c.arguments, "paths");
         if (!parts) return fail(std::move(parts).error());
         // Relative parts resolve against the process's working folder as it is at each call.
         return json(paths::resolve(*parts, current_folder()));
       }},
      {"path:normalize",
       [](const CoreCall& c) {
         return path_of(c, [](const std::string& p) { return paths::normalize(p); });
       }},
      {"path:basename",
       [](const CoreCall& c) -> Result<json> {
         auto path = args::text(c.name, c.arguments, "path");
         if (!path) return fail(std::move(path).error());
         auto ext = args::optional_text(c.name, c.arguments, "ext");
         if (!ext) return fail(std::move(ext).error());
         // An absent or null ext passes an empty optional to basename.
         return json(paths::basename(*path, *ext));
       }},
      {"path:dirname",
       [](const CoreCall& c) {
         return path_of(c, [](const std::string& p) { return paths::dirname(p); });
       }},
      {"path:extname",
       [](const CoreCall& c) {
         return path_of(c, [](const std::string& p) { return paths::extname(p); });
       }},
      {"path:is_absolute",
       [](const CoreCall& c) {
         return path_of(c, [](const std::string& p) { return paths::is_absolute(p); });
       }},

      {"window:list",
       [](const CoreCall& c) -> Result<json> { return json(c.app.window_labels()); }},
      {"window:title", window_query([](const WindowState& s) { return json(s.title); })},
      {"window:inner_size",
       window_query([](const WindowState& s) { return size(s.inner_width, s.inner_height); })},
      {"window:outer_size",
       window_query([](const WindowState& s) { return size(s.outer_width, s.outer_height); })},
      {"window:inner_position",
       window_query([](const WindowState& s) { return position(s.inner_x, s.inner_y); })},
      {"window:outer_position",
       window_query([](const WindowState& s) { return position(s.outer_x, s.outer_y); })},
      {"window:scale_factor",
       window_query([](const WindowState& s) { return json(s.scale_factor); })},
      {"window:is_visible", window_query([](const WindowState& s) { return json(s.visible); })},
      {"window:is_focused", window_query([](const WindowState& s) { return json(s.focused); })},
      {"window:is_maximized", window_query([](const WindowState& s) { return json(s.maximized); })},
      {"window:is_minimized", window_query([](const WindowState& s) { return json(s.minimized); })},
      {"window:is_fullscreen",
       window_query([](const WindowState& s) { return json(s.fullscreen); })},
      {"window:is_resizable", window_query([](const WindowState& s) { return json(s.resizable); })},
      {"window:is_maximizable",
       window_query([](const WindowState& s) { return json(s.maximizable); })},
      {"window:is_minimizable",
       window_query([](const WindowState& s) { return json(s.minimizable); })},
      {"window:is_closable", window_query([](const WindowState& s) { return json(s.closable); })},
      {"window:is_decorated", window_query([](const WindowState& s) { return json(s.decorated); })},
      {"window:is_always_on_top",
       window_query([](const WindowState& s) { return json(s.always_on_top); })},
      {"window:is_enabled", window_query([](const WindowState& s) { return json(s.enabled); })},

      {"webview:list",
       [](const CoreCall& c) -> Result<json> {
         // Windows that vanish between listing and lookup, or whose state cannot be read, are
         // skipped rather than failing the whole list.
         json list = json::array();
         for (const std::string& label : c.app.window_labels()) {
           auto window = c.app.window(label);
           if (!window) continue;
           auto state = window->state();
           if (!state) continue;
           list.push_back({{"label", state->webview_label}, {"windowLabel", state->label}});
         }
         return list;
       }},
      {"webview:position",
       window_query([](const WindowState& s) { return position(s.webview_x, s.webview_y); })},
      {"webview:size",
       window_query([](const WindowState& s) { return size(s.webview_width, s.webview_height); })},
  };
  return commands;
}

void answer(const command::Responder& responder, Result<json> result) {
  if (result) {
    // Strings with invalid UTF-8 are replaced rather than making dump throw, so a result always
    // produces an answer.
    responder.resolve(result->dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    responder.reject(result.error());
  }
}

void route_builtin(const CallRoute& route, const CallMessage& message, const CallOrigin& origin,
                   const command::Responder& responder) {
  const std::string& name = message.command;
  // The authority check comes before any lookup, so a disallowed name is rejected as not allowed
  // even when nothing would handle it.
  if (!route.authority.allows(name, origin)) {
    responder.reject(command_not_allowed_text(name));
    return;
  }
  const auto& core = core_commands();
  if (auto found = core.find(name); found != core.end()) {
    answer(responder,
           found->second(CoreCall{name, message.arguments, origin, route.app, route.events}));
    return;
  }
  // For "autostart:enable" the module is "autostart" and the plugin receives the command "enable";
  // the first plugin with a matching module takes the call.
  const std::string_view module = std::string_view(name).substr(0, name.find(':'));
  for (const auto& plugin : route.plugins) {
    if (plugin->module() != module) continue;
    // route_call only sends names containing a colon here, so module.size() + 1 never runs past
    // the end of name.
    plugin->invoke(BuiltinCall{name, std::string_view(name).substr(module.size() + 1),
                               message.arguments, origin, route.authority, route.app, responder});
    return;
  }
  responder.reject(not_supported_text(name));
}

}  // namespace

// For example "Command foo:bar is not supported by this shell".
std::string not_supported_text(std::string_view name) {
  return "Command " + std::string(name) + " is not supported by this shell";
}

const std::vector<std::string_view>& core_builtin_commands() {
  // Built once from the map's keys, in sorted order; the views refer to the static map's keys.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const auto& entry : core_commands()) list.push_back(entry.first);
    return list;
  }();
  return names;
}

void route_call(const CallRoute& route, CallMessage message, const CallOrigin& origin,
                const command::Responder& responder) {
  if (message.command.find(':') != std::string::npos) {
    route_builtin(route, message, origin, responder);
    return;
  }
  if (route.handler) {
    // The arguments are moved into the call. A handler that returns false falls through to the
    // not-found rejection below, as does a missing handler.
    command::CommandCall call{message.command, std::move(message.arguments), responder,
                              route.managed};
    if (route.handler(call)) return;
  }
  responder.reject(command::command_not_found_text(message.command));
}

}  // namespace halvane::shell
