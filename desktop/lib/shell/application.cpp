/*
 * Collects the pieces of an application through chained setters, each returning *this. Plugins
 * accumulate in the order added, while setup, handler and first-call observer each replace any
 * earlier one. run moves all of them, with the context, into the backend's run_application.
 */
#include "shell/backend.hpp"
#include "shell/shell.hpp"

namespace halvane::shell {

Application& Application::plugin(std::unique_ptr<Plugin> plugin) {
  parts_.plugins.push_back(std::move(plugin));
  return *this;
}

Application& Application::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}

Application& Application::command_handler(command::CommandHandler handler) {
  parts_.handler = std::move(handler);
  return *this;
}

Application& Application::on_first_call(std::function<void(std::string_view command)> observer) {
  parts_.first_call = std::move(observer);
  return *this;
}

Result<int> Application::run(AppContext context) {
  return run_application(std::move(parts_), std::move(context));
}

}  // namespace halvane::shell
