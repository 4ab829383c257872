/*
 * Registers the updater plugin: setup stores the configured updater settings with the package
 * version as a managed UpdaterConfig, and every updater built-in call is rejected as not
 * supported.
 */
#include "shell/updater.hpp"

#include "shell/builtins.hpp"

namespace halvane::shell {

namespace {

class UpdaterPlugin : public Plugin {
 public:
  std::string_view module() const override { return "updater"; }

  Result<void> setup(PluginSetup& setup) override {
    setup.managed.manage(std::make_shared<UpdaterConfig>(
        UpdaterConfig{setup.config.updater, setup.package.version}));
    return {};
  }

  void invoke(const BuiltinCall& call) override {
    call.responder.reject(not_supported_text(call.name));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
  return std::make_unique<UpdaterPlugin>();
}

}  // namespace halvane::shell
