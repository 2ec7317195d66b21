#include "door/sysop_question.h"

#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/screen.h"

namespace door {
namespace {

// Over the kit as it stands: colours and the cursor act on the local screen, text goes to the
// standard output channel, and a line is read key by key with its echo.
class KitQuestionIo final : public QuestionIo {
 public:
  void ClearScreen() override { kit::ClearScreen(); }
  void GotoXY(int column, int row) override { platform::console::GotoXY(column, row); }
  void Foreground(int colour) override {
    const auto background = static_cast<std::uint8_t>(platform::console::Attribute() & 0xF0);
    platform::console::SetAttribute(static_cast<std::uint8_t>(background | (colour & 0x0F)));
  }
  void ClearToEndOfLine() override { platform::console::ClearToEndOfLine(); }
  void Write(std::string_view text) override { kit::StandardWrite(text); }
  void WriteLine(std::string_view text) override { kit::StandardWriteLine(text); }
  std::string ReadLine() override {
    std::string line;
    for (;;) {
      const std::uint8_t key = kit::ReadKeyWait();
      if (key == 13) break;
      if (key == 0) {
        kit::ReadKeyWait();  // the scan code of an extended key
      } else if (key == 8) {
        if (!line.empty()) {
          line.pop_back();
          kit::StandardWrite("\b \b");
        }
      } else if (key >= 32 && line.size() < 255) {
        line += static_cast<char>(key);
        kit::StandardWrite(std::string(1, static_cast<char>(key)));
      }
    }
    kit::StandardWrite("\r\n");
    return line;
  }
};

}  // namespace

QuestionIo& DoorQuestionIo() {
  static KitQuestionIo io;
  return io;
}

QuestionIo* questionIo = &DoorQuestionIo();

std::int16_t AskScreenToReplace(QuestionIo& io) {
  for (;;) {
    io.GotoXY(1, 1);
    io.Foreground(15);
    io.WriteLine("Hi Sysop");
    io.GotoXY(1, 3);
    io.ClearToEndOfLine();
    io.WriteLine("\xFE Which screen do you want to replace by your message? ");
    io.WriteLine("");
    io.WriteLine("\xFE Hit enter for normal performance (Each screen moves up one place and your");
    io.WriteLine("  message is placed in the 1st screen)");
    io.GotoXY(56, 3);
    const std::string answer = io.ReadLine();
    if (answer.empty()) return 0;
    // The range is checked on the whole number, so that no large answer wraps into 1-4.
    const std::int32_t screen = kit::CleanNumber(answer, "5");
    if (screen >= 1 && screen <= 4) return static_cast<std::int16_t>(screen);
  }
}

}  // namespace door
