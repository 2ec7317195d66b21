// Test support for the wall's files: a wall made for a test, reading
// the wall and its archive, the wall's texts for comparing walls, and the door's placement of
// a saved message, to replay an archive.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/message_board.h"
#include "door/wall_archive.h"
#include "support/node.h"

namespace testsupport {

// A wall file whose screens 1, 2, ... are the given authors': colour 9, 10, ... and the line
// "AUTHOR wrote this".
inline void MakeWall(const std::string& file, const std::vector<std::string>& authors) {
  std::vector<std::string> args{"board", "make", file};
  for (std::size_t s = 0; s < authors.size(); ++s) {
    args.insert(args.end(), {"--screen", std::to_string(s + 1), "--author", authors[s], "--colour",
                             std::to_string(s + 9), "--line", authors[s] + " wrote this"});
  }
  const RunResult made = RunRanode(args);
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

inline door::MessageBoard ReadWall(const std::string& path) {
  door::MessageBoard board;
  door::ReadBoardFile(path, board);
  return board;
}

inline door::ArchiveContents ReadArchive(const std::string& path) {
  return door::ParseArchive(ReadFile(path));
}

// The four screens as text, one line each.
inline std::string WallTexts(const door::MessageBoard& board) {
  std::string out;
  for (int s = 1; s <= door::kScreens; ++s) {
    const door::MessageScreen screen = door::ScreenOf(board, s);
    out += std::to_string(s) + ": " + screen.author.Str() + " / " + screen.header.Str() + " / " +
           std::to_string(screen.colour);
    for (const auto& line : screen.lines) out += " / " + line.Str();
    out += "\n";
  }
  return out;
}

// Places an archived message as the door's save did: into its author's own screen (the
// lowest), else into screen 1 with the others moving down.  False when the entry names
// another screen than that.
inline bool ReplaySave(door::MessageBoard& board, const door::ArchiveEntry& e) {
  int own = 0;
  for (int s = door::kScreens; s >= 1; --s) {
    if (board.Get(door::MessageBoard::Author(s)).View() == e.author) own = s;
  }
  door::MessageScreen message;
  message.author = e.author;
  message.header = e.header;
  message.colour = static_cast<std::int16_t>(e.colour);
  for (std::size_t l = 0; l < e.lines.size(); ++l) message.lines[l] = e.lines[l];
  if (own != 0) {
    door::PutScreen(board, own, message);
    return e.screen == own;
  }
  for (int s = door::kScreens; s >= 2; --s) door::PutScreen(board, s, door::ScreenOf(board, s - 1));
  door::PutScreen(board, 1, message);
  return e.screen == 1;
}

}  // namespace testsupport
