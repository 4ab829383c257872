/*
 * Calls a command handler on the calling thread, then blocks on a future for up to `limit` for the
 * answer. The responder given to the handler keeps a shared Delivery alive, so it can still fire
 * after call_command has returned on a timeout. The responder sets `delivered` before it fulfils
 * the promise, which lets the caller see whether the answer came during handler(call).
 */
#include "command_calls.hpp"

#include <atomic>
#include <future>

namespace halvane::testing {

std::string CallOutcome::rejection() const {
  // The whole answer is parsed as JSON, and any non-string value, such as an object, gives an
  // empty string.
  const auto value = nlohmann::json::parse(answer.json);
  return value.is_string() ? value.get<std::string>() : std::string();
}

CallOutcome call_command(const command::CommandHandler& handler, std::string name,
                         command::Arguments arguments,
                         std::shared_ptr<const command::ManagedObjects> managed,
                         std::chrono::milliseconds limit) {
  // Shared with the responder, which may answer after this function has given up.
  struct Delivery {
    std::promise<command::Answer> promise;
    std::atomic<bool> delivered{false};
  };
  auto delivery = std::make_shared<Delivery>();
  std::future<command::Answer> answer = delivery->promise.get_future();

  command::CommandCall call{std::move(name), std::move(arguments),
                            command::Responder([delivery](command::Answer given) {
                              delivery->delivered = true;
                              delivery->promise.set_value(std::move(given));
                            }),
                            std::move(managed)};
  CallOutcome outcome;
  outcome.taken = handler(call);
  outcome.answered_before_return = delivery->delivered.load();
  if (!outcome.taken) return outcome;
  // On a timeout the outcome goes back unanswered, and a later answer lands only in the shared
  // Delivery.
  if (answer.wait_for(limit) != std::future_status::ready) return outcome;
  outcome.answered = true;
  outcome.answer = answer.get();
  return outcome;
}

}  // namespace halvane::testing
