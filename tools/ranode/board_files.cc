// ranode board: shows the four screens of a message board file as text, and makes one for
// tests and demos.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <cstdlib>
#include <string>

#include "door/message_board.h"
#include "platform/dos_file.h"
#include "platform/replace_file.h"
#include "tools/ranode/commands.h"

namespace ranode {
namespace {

using door::MessageBoard;

// Returns the exit code it is given, so a caller can print the help and leave in one statement.
// The defaults, standard error and 2, serve wrong arguments; --help asks for standard output and
// 0.
int Usage(std::FILE* out = stderr, int exitCode = 2) {
  std::fputs(
      "usage: ranode board show FILE\n"
      "       ranode board make FILE [--screen N [--author TEXT] [--header TEXT]\n"
      "                              [--colour N] [--line TEXT]...]... [--records N]\n"
      "                              [--short-piece BYTES]\n"
      "show: the four screens of a board file (the last full record), texts as stored.\n"
      "make: each --screen (1-4) starts a screen; --line adds its next line (up to 7);\n"
      "  --header defaults to the author and \" of Testville said:\".  --records writes\n"
      "  the record that many times (default 1, 0 for an empty file); --short-piece adds\n"
      "  that many bytes of it after the last.  Screens not named stay empty, colour 0.\n",
      out);
  return exitCode;
}

int Unknown(const std::string& option) {
  std::fprintf(stderr, "ranode board: unknown option %s\n", option.c_str());
  return Usage();
}

// Writes by length rather than with %s, so a zero byte within a stored text does not cut the
// output short.
void Put(const char* label, const std::string& text) {
  std::fputs(label, stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int Show(const std::string& path) {
  MessageBoard board;
  const door::BoardFileRead read = door::ReadBoardFile(path, board);
  if (read.openError != 0) {
    std::fprintf(stderr, "ranode: cannot open %s (DOS error %d)\n", path.c_str(), read.openError);
    return 1;
  }
  std::printf("%s: %d full record%s%s\n", path.c_str(), read.records, read.records == 1 ? "" : "s",
              read.shortPiece ? " and a short piece, which the door would remove" : "");
  for (int s = 1; s <= door::kScreens; ++s) {
    std::printf("Screen %d, colour %d\n", s, board.Get(MessageBoard::Colour(s)));
    Put("  Header: ", board.Get(MessageBoard::Header(s)).Str());
    Put("  Author: ", board.Get(MessageBoard::Author(s)).Str());
    for (int l = 1; l <= door::kLinesPerScreen; ++l) {
      const std::string label = "  " + std::to_string(l) + ": ";
      Put(label.c_str(), board.Get(MessageBoard::Line(s, l)).Str());
    }
  }
  return 0;
}

// True only when the whole text is a decimal number within low and high. "12x" fails because
// strtol stops at the x, and the empty text needs its own test because strtol would report 0 for
// it. value is overwritten even on failure, so callers must leave at once, as those here do.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// Takes the options from left to right; screen, nextLine and headerGiven carry the state from one
// to the next. A wrong argument returns before the file is touched, since the only write comes at
// the end.
int Make(const std::string& path, const Args& args) {
  MessageBoard board;
  int screen = 0;
  int nextLine = 1;
  long records = 1;
  long shortPiece = 0;
  bool headerGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    static constexpr std::string_view kOptions[] = {"--screen", "--records", "--short-piece",
                                                    "--author", "--header", "--colour", "--line"};
    // Tested before the value is looked for, so an unknown option at the end of the line is named
    // instead of just bringing up the help.
    if (std::find(std::begin(kOptions), std::end(kOptions), option) == std::end(kOptions)) {
      return Unknown(option);
    }
    if (i + 1 >= args.size()) return Usage();
    // Each option takes the next argument as its value, whatever it looks like: "--line --author"
    // stores the text "--author".
    const std::string& value = args[++i];
    long number = 0;
    if (option == "--screen") {
      if (!ParseNumber(value, 1, door::kScreens, number)) return Usage();
      screen = static_cast<int>(number);
      nextLine = 1;
      headerGiven = false;
    } else if (option == "--records") {
      if (!ParseNumber(value, 0, 100, records)) return Usage();
    } else if (option == "--short-piece") {
      // The piece must stay shorter than a record, or it would count as a full one.
      if (!ParseNumber(value, 1, MessageBoard::kSize - 1, shortPiece)) return Usage();
    } else if (screen == 0) {
      return Usage();  // a screen's option before any --screen
    } else if (option == "--author") {
      board.Set(MessageBoard::Author(screen), value);
      // Works in either order: a header given earlier for this screen is kept, and one given later
      // replaces this default.
      if (!headerGiven) board.Set(MessageBoard::Header(screen), value + " of Testville said:");
    } else if (option == "--header") {
      board.Set(MessageBoard::Header(screen), value);
      headerGiven = true;
    } else if (option == "--colour") {
      // The limits are those of a signed 16-bit number, so the cast below keeps the value.
      if (!ParseNumber(value, -32768, 32767, number)) return Usage();
      board.Set(MessageBoard::Colour(screen), static_cast<std::int16_t>(number));
    } else if (option == "--line") {
      if (nextLine > door::kLinesPerScreen) return Usage();
      board.Set(MessageBoard::Line(screen, nextLine++), value);
    } else {
      return Unknown(option);
    }
  }
  const MessageBoard written = board.WithZeroTails();
  const auto bytes = written.Bytes();
  std::string content;
  const std::string record(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (long r = 0; r < records; ++r) content += record;
  // With --records 2 --short-piece 10 the file holds two whole records and then the first 10 bytes
  // of a third; with the default of 0 this adds nothing.
  content += record.substr(0, static_cast<std::size_t>(shortPiece));
  if (const int err = platform::ReplaceFile(path, content)) {
    std::fprintf(stderr, "ranode: cannot write %s (DOS error %d)\n", path.c_str(), err);
    return 1;
  }
  return 0;
}

}  // namespace

// Help is looked for among all arguments first, so it wins even where -h stands as an option's
// value. "make FILE" without options is accepted and writes one record of an empty board.
int BoardFiles(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return Usage(stdout, 0);
  }
  if (args.size() == 2 && args[0] == "show") return Show(args[1]);
  if (args.size() >= 2 && args[0] == "make") {
    return Make(args[1], Args(args.begin() + 2, args.end()));
  }
  return Usage();
}

}  // namespace ranode
