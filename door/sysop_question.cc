/*
 * Asks which screen a message is to replace, repeating until the answer is usable, and supplies
 * the one shared QuestionIo that passes the question's drawing and line input straight to the kit.
 */
#include "door/sysop_question.h"

#include "door/door_run.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"

namespace door {
namespace {

// Through the kit's screen operations and the door's text input.
class KitQuestionIo final : public QuestionIo {
 public:
  void ClearScreen() override { kit::ClearScreen(); }
  void GotoXY(int column, int row) override { kit::MoveCursor(column, row); }
  void Foreground(int colour) override { kit::SetForeground(static_cast<std::uint8_t>(colour)); }
  void ClearToEndOfLine() override { kit::ClearToEndOfLine(); }
  void Write(std::string_view text) override { kit::StandardWrite(text); }
  void WriteLine(std::string_view text) override { kit::StandardWriteLine(text); }
  std::string ReadLine() override { return kit::StandardReadLine(); }
};

}  // namespace

QuestionIo& DoorQuestionIo() {
  static KitQuestionIo io;
  return io;
}

// An alias of the run's pointer, not a copy: setting it changes theDoor.questionIo itself.
QuestionIo*& questionIo = theDoor.questionIo;

std::int16_t AskScreenToReplace(QuestionIo& io) {
  for (;;) {
    io.GotoXY(1, 1);
    io.Foreground(15);
    io.WriteLine("Hi Sysop");
    io.GotoXY(1, 3);
    // On a repeat this wipes the rejected answer, which still stands after the prompt.
    io.ClearToEndOfLine();
    io.WriteLine("\xFE Which screen do you want to replace by your message? ");
    io.WriteLine("");
    io.WriteLine("\xFE Hit enter for normal performance (Each screen moves up one place and your");
    io.WriteLine("  message is placed in the 1st screen)");
    // The prompt on row 3 takes 55 columns, so typing starts in column 56.
    io.GotoXY(56, 3);
    const std::string answer = io.ReadLine();
    if (answer.empty()) return 0;
    // The range is checked on the whole number, so that no large answer wraps into 1-4.
    const std::int32_t screen = kit::CleanNumber(answer, "5");
    // A typed 0 or 7 asks again; only an empty line gives 0.
    if (screen >= 1 && screen <= 4) return static_cast<std::int16_t>(screen);
  }
}

}  // namespace door
