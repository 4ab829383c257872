// Calls the program's command handler as the shell does, and waits for the answer.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "command/call.hpp"

namespace halvane::testing {

struct CallOutcome {
  bool taken = false;                   // the handler knew the name
  bool answered_before_return = false;  // the answer came before the handler returned
  bool answered = false;                // an answer came in time
  command::Answer answer;

  // The result as JSON (resolved calls).
  nlohmann::json result() const { return nlohmann::json::parse(answer.json); }
  // The rejection text (rejected calls); empty for a rejection that isn't a string.
  std::string rejection() const;
};

// `handler` is called with a call of that name and arguments on the calling thread; then the
// answer is awaited for up to `limit`. A name the handler refuses comes back untaken and
// unanswered, as the shell would find it.
CallOutcome call_command(const command::CommandHandler& handler, std::string name,
                         command::Arguments arguments,
                         std::shared_ptr<const command::ManagedObjects> managed,
                         std::chrono::milliseconds limit = std::chrono::seconds(40));

}  // namespace halvane::testing
