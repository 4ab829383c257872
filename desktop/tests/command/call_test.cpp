/*
 * Checks the answer channel of a command call: a Responder and its copies deliver only the first
 * answer, a rejection reaches the callback as a JSON string, and a Responder destroyed unanswered
 * rejects on its own. Also checks that ManagedObjects holds one shared object per type and that
 * the not-found text keeps the name as sent.
 */
#include "command/call.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using halvane::command::Answer;
using halvane::command::Responder;

TEST(Responder, DeliversOnlyTheFirstAnswer) {
  std::vector<Answer> answers;
  Responder responder([&](Answer a) { answers.push_back(std::move(a)); });
  // The copy shares the answered state with the original, so the later reject through the original
  // is dropped and answered() is true on the original too.
  Responder copy = responder;
  copy.resolve("42");
  responder.reject("too late");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Answer{true, "42"}));
  EXPECT_TRUE(responder.answered());
}

TEST(Responder, RejectsWithAJsonString) {
  std::optional<Answer> answer;
  Responder([&](Answer a) { answer = std::move(a); }).reject("Box non connect\u00e9e");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{false, "\"Box non connect\u00e9e\""}));
}

TEST(Responder, RejectsWithBadUtf8ReplacedRatherThanThrowing) {
  // A system message in another encoding, say: the page still gets its answer.
  std::optional<Answer> answer;
  Responder responder([&](Answer a) { answer = std::move(a); });
  // Bytes that are not valid UTF-8 become U+FFFD in the JSON string instead of making reject
  // throw.
  EXPECT_NO_THROW(responder.reject("Erreur : acc\xE8s refus\xE9 (os error 13)"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{false, "\"Erreur : acc\uFFFDs refus\uFFFD (os error 13)\""}));
}

TEST(Responder, RejectsACallDroppedWithoutAnswer) {
  std::optional<Answer> answer;
  {
    // Leaving this scope destroys the only Responder without an answer, so the destructor itself
    // must send the rejection checked below.
    Responder responder([&](Answer a) { answer = std::move(a); });
  }
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->json, "\"command ended without an answer\"");
}

TEST(ManagedObjects, LendsOneObjectPerType) {
  halvane::command::ManagedObjects managed;
  managed.manage(std::make_shared<int>(7));
  ASSERT_NE(managed.get<int>(), nullptr);
  EXPECT_EQ(*managed.get<int>(), 7);
  EXPECT_EQ(managed.get<double>(), nullptr);
}

TEST(CommandNotFound, ShowsTheNameAsSent) {
  EXPECT_EQ(halvane::command::command_not_found_text("Get_Status "),
            "Command Get_Status  not found");
}

}  // namespace
