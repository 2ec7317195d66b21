// Test support for the sysop's question of a save: a sysop who sees nothing of the question's
// screen and gives the same answer whenever asked.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "door/sysop_question.h"

namespace testsupport {

class SilentSysop final : public door::QuestionIo {
 public:
  // Without an answer there is no sysop: being asked at all fails the test.
  explicit SilentSysop(std::optional<std::string> answerGiven = std::nullopt) : answer(std::move(answerGiven)) {}
  std::optional<std::string> answer;

  void ClearScreen() override {}
  void GotoXY(int, int) override {}
  void Foreground(int) override {}
  void ClearToEndOfLine() override {}
  void Write(std::string_view) override {}
  void WriteLine(std::string_view) override {}
  std::string ReadLine() override {
    if (answer) return *answer;
    ADD_FAILURE() << "no sysop here";
    return "";
  }
};

}  // namespace testsupport
