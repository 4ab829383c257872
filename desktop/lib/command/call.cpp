#include "command/call.hpp"

#include <atomic>

namespace halvane::command {
namespace {

// Rejection texts can carry what the system or the box said, in any bytes: invalid UTF-8 is
// replaced rather than thrown on, so the page always gets its answer.
std::string write_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

struct Responder::State {
  explicit State(Deliver deliver) : deliver(std::move(deliver)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!answered.exchange(true) && deliver) {
      deliver(Answer{false, write_json(nlohmann::json(std::string(kDroppedText)))});
    }
  }

  void answer(Answer answer) {
    if (answered.exchange(true)) return;
    if (deliver) deliver(std::move(answer));
  }

  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Responder::resolve(std::string json_text) const {
  state_->answer(Answer{true, std::move(json_text)});
}

void Responder::reject(std::string_view text) const {
  reject_value(nlohmann::json(text));
}

void Responder::reject_value(const nlohmann::json& value) const {
  state_->answer(Answer{false, write_json(value)});
}

bool Responder::answered() const {
  return state_->answered.load();
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace halvane::command
