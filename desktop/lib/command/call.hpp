// A command call from the page, as the shell hands it to the program's command handler, and the
// one-shot responder through which the call is answered. Knows nothing of windows or the box.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace halvane::command {

using Bytes = std::vector<std::uint8_t>;

// A call's arguments: normally a JSON object of named arguments, or raw bytes.
using Arguments = std::variant<nlohmann::json, Bytes>;

// How a call ended: resolved with a JSON text, or rejected with a JSON value (serialised).
struct Answer {
  bool resolved = false;
  std::string json;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// Answers a call exactly once. Copies share one state: the first answer wins and later ones are
// ignored. If every copy is gone without an answer, the call is rejected, so a page's promise
// never hangs on a call that was dropped.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;

  explicit Responder(Deliver deliver);

  // Resolves with a JSON text (already written).
  void resolve(std::string json_text) const;
  // Rejects with a JSON string holding the text.
  void reject(std::string_view text) const;
  // Rejects with any JSON value.
  void reject_value(const nlohmann::json& value) const;

  bool answered() const;

  // The rejection sent when a call is dropped unanswered.
  static constexpr std::string_view kDroppedText = "command ended without an answer";

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Objects that the application manages for its whole life and lends to commands, one per type.
// Filled while the application is assembled, read-only afterwards.
class ManagedObjects {
 public:
  template <class T>
  void manage(std::shared_ptr<T> object) {
    objects_[std::type_index(typeid(T))] = std::move(object);
  }

  // The managed object of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    auto found = objects_.find(std::type_index(typeid(T)));
    if (found == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

struct CommandCall {
  std::string name;
  Arguments arguments;
  Responder responder;
  std::shared_ptr<const ManagedObjects> managed;
};

// The program's one handler of its own commands. Answers true when it took the call (it then
// answers it, now or later, and may move from it); false when no command bears the name, leaving
// the call untouched for the caller to reject with command_not_found_text.
using CommandHandler = std::function<bool(CommandCall&)>;

// "Command {} not found", the name as sent.
std::string command_not_found_text(std::string_view name);

}  // namespace halvane::command
