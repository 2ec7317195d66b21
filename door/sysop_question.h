// The sysop's question of a save: which screen the sysop's message replaces.
//
// The question talks to the screen through a small seam, QuestionIo, so that it can be
// driven without a caller; the door's own QuestionIo goes through what the kit offers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

class QuestionIo {
 public:
  virtual ~QuestionIo() = default;
  virtual void ClearScreen() = 0;
  virtual void GotoXY(int column, int row) = 0;  // 1-based
  virtual void Foreground(int colour) = 0;
  virtual void ClearToEndOfLine() = 0;
  virtual void Write(std::string_view text) = 0;
  virtual void WriteLine(std::string_view text) = 0;
  virtual std::string ReadLine() = 0;  // one line typed by the caller, without its Enter
};

// The door's screen and line input.
QuestionIo& DoorQuestionIo();

// What the save asks through; tests put their own here.
extern QuestionIo*& questionIo;  // the run's (door_run.h)

// Asks until the answer is empty (0: the save keeps its own choice) or names a screen 1-4.
// Answers are cleaned as typed numbers are: the character where reading fails is removed,
// one at a time, and a text left empty reads as 5, which asks again.
std::int16_t AskScreenToReplace(QuestionIo& io);

}  // namespace door
