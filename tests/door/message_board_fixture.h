// Test support for the message board in process: a sysop who answers from a script, and a door
// whose program and start directories are fresh temporary ones.
#pragma once

#include "door/message_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "door/sysop_question.h"
#include "kit/session/bbs_files.h"
#include "platform/program.h"
#include "support/node.h"
#include "support/test_names.h"

namespace door::board_test {

using namespace testsupport::names;

// Plays the sysop's part: takes the typed answers in turn and notes what was shown.
class ScriptedIo final : public QuestionIo {
 public:
  std::deque<std::string> answers;
  std::string shown;
  int asked = 0;

  void ClearScreen() override { shown += "[clear]"; }
  void GotoXY(int column, int row) override {
    shown += "[" + std::to_string(column) + "," + std::to_string(row) + "]";
  }
  void Foreground(int colour) override { shown += "[fg " + std::to_string(colour) + "]"; }
  void ClearToEndOfLine() override { shown += "[eol]"; }
  void Write(std::string_view text) override { shown += text; }
  void WriteLine(std::string_view text) override { shown += std::string(text) + "\n"; }
  std::string ReadLine() override {
    ++asked;
    shown += "[read]";
    if (answers.empty()) {
      ADD_FAILURE() << "asked once more than the script answers";
      return "1";
    }
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A wall of the given authors; screen s has colour s and the first line "old " + author.
inline MessageBoard BoardOf(const std::vector<std::string>& authors) {
  MessageBoard board;
  for (std::size_t i = 0; i < authors.size(); ++i) {
    const int s = static_cast<int>(i) + 1;
    board.Set(MessageBoard::Author(s), authors[i]);
    board.Set(MessageBoard::Header(s), authors[i] + " of Elsewhere said:");
    board.Set(MessageBoard::Colour(s), static_cast<std::int16_t>(s));
    board.Set(MessageBoard::Line(s, 1), "old " + authors[i]);
  }
  return board;
}

inline std::string BytesOf(const MessageBoard& board) {
  return std::string(reinterpret_cast<const char*>(board.Bytes().data()), MessageBoard::kSize);
}

inline std::vector<std::string> Authors(const MessageBoard& board) {
  std::vector<std::string> authors;
  for (int s = 1; s <= kScreens; ++s) authors.push_back(board.Get(MessageBoard::Author(s)).Str());
  return authors;
}

inline EnteredLines MessageLines(const std::string& first) {
  EnteredLines lines;
  lines[0] = first;
  lines[6] = "the end";
  return lines;
}

class MessageBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::session.ProgramDir = dir.path() + "/";
    kit::session.StartDir = startDir.path() + "/";  // a save that fails keeps its message there
    kit::session.config.Set(kit::ConfigRecord::sysopName, "Sam Sysop");
    kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber, 1);
    questionIo = &io;
    SetCaller("Ann Caller");
  }

  void SetCaller(const std::string& name, const std::string& location = "Here") {
    kit::session.exitInfo.Set(kit::ExitInfoRecord::callerName, name);
    kit::session.exitInfo.Set(kit::ExitInfoRecord::location, location);
  }
  // A new run of the door: fresh state, the board loaded from the file.
  void StartRun(const std::string& caller) {
    wall = WallState{};
    SetCaller(caller);
    LoadBoard();
  }
  std::string BoardPath() const { return dir / "Q-Rolv.dat"; }
  void PutBoardFile(const MessageBoard& board) { WriteFile(BoardPath(), BytesOf(board)); }
  MessageBoard BoardOnDisk() const {
    MessageBoard board;
    const std::string bytes = ReadFile(BoardPath());
    EXPECT_EQ(bytes.size(), MessageBoard::kSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), MessageBoard::kSize), board.Bytes().begin());
    return board;
  }
  void Save(const std::string& first, std::int16_t colour = 12) {
    SaveMessage(MessageLines(first), colour);
  }

  TempDir dir;
  TempDir startDir;
  ScriptedIo io;
};

}  // namespace door::board_test
