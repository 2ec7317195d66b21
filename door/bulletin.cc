#include "door/bulletin.h"

#include <cerrno>

#include "door/echo_mail.h"
#include "door/set_up.h"
#include "door/sysop_question.h"
#include "door/unsaved_message.h"
#include "door/wall_archive.h"
#include "door/web_files.h"
#include "kit/session/bbs_files.h"
#include "kit/session/system_log.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/host.h"
#include "platform/host_path.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace door {
namespace {

using kit::kEsc;
const std::string kCrLf = "\r\n";

// Every colour code below that resets or sets a colour names the black background too, so that
// the bulletin looks the same on a terminal whose own background is light.
std::string Esc(std::string_view sequence) { return kEsc + std::string(sequence); }
std::string Single(int count) { return kit::RepeatChar('\xC4', count); }  // ─
std::string Double(int count) { return kit::RepeatChar('\xCD', count); }  // ═

// The colour of a screen's header and lines; a colour out of range leaves the one in force.
std::string ColourSequence(std::int16_t colour) {
  if (colour < 0 || colour > 15) return {};
  static constexpr int kAnsi[8] = {30, 34, 32, 36, 31, 35, 33, 37};
  return Esc("[") + (colour >= 8 ? "1;" : "0;") + std::to_string(kAnsi[colour & 7]) + ";40m";
}

enum class Page { kFirst, kSecond };

std::string TitleRule(Page page) {
  if (page == Page::kFirst) {
    return "\xFE" + Single(13) + Double(6) + kFirstPageTitle + Double(6) + Single(13) + "\xFE";
  }
  return "\xFE" + Single(17) + Double(6) + kSecondPageTitle + Double(6) + Single(20) + "\xFE";
}

// The rule that carries a screen's number, shaded from cyan to blue and back.
std::string NumberRule(int screen) {
  return Esc("[0;1;36;40m\xC4") + Esc("[0;36;40m\xC4") + Esc("[1;34;40m\xC4") + Esc("[0;34;40m") +
         Single(36) + Esc("[1;37;40m") + static_cast<char>('0' + screen) + Esc("[0;34;40m") +
         Single(36) + Esc("[1m\xC4") + Esc("[0;36;40m\xC4") + Esc("[1m\xC4") + kCrLf;
}

// Between the upper and the lower screen of a page, on row 12.  Its first character keeps
// the colour in force.
std::string MiddleRule() {
  return Esc("[12;1H") + Esc("[36;40m\xCD") + Esc("[0;36;40m\xCD") + Esc("[1;34;40m\xCD") +
         Esc("[0;34;40m") + Double(73) + Esc("[1m\xCD") + Esc("[0;36;40m\xCD") + Esc("[1m\xCD") + kCrLf;
}

// ANSI.SYS homes the cursor on a clear and xterm-type terminals do not, so the page homes it.
std::string PageHead(Page page) {
  return Esc("[40m") + Esc("[2J") + Esc("[H") + Esc("[0;1;34;40m") + TitleRule(page) + kCrLf;
}

// A header holds a caller's name and location; a wall from an older run may hold them with
// codes and control bytes that every reader of the bulletin would meet.
std::string Header(const MessageBoard& board, int screen) {
  return kit::CleanText(board.Get(MessageBoard::Header(screen)).View());
}

// A screen with its header on headerRow and its lines on the seven rows after the next.
std::string ScreenAt(const MessageBoard& board, int screen, int headerRow) {
  std::string out = ColourSequence(board.Get(MessageBoard::Colour(screen)));
  out += Esc("[") + std::to_string(headerRow) + ";15H" + Header(board, screen) + kCrLf;
  for (int l = 1; l <= kLinesPerScreen; ++l) {
    out += Esc("[") + std::to_string(headerRow + 1 + l) + ";10H" +
           board.Get(MessageBoard::Line(screen, l)).Str() + kCrLf;
  }
  return out;
}

// Ctrl-A makes the BBS wait for Enter and Ctrl-L clears its screen: one page per screen.
std::string PageFoot(BulletinForm form) {
  if (form == BulletinForm::kArt) return {};
  return Esc("[23;25H") + Esc("[34;40mPress (Enter) to continue") + "\x01\x0C" + kCrLf;
}

std::string AnsiPage(const MessageBoard& board, Page page, int upper, BulletinForm form) {
  return PageHead(page) + NumberRule(upper) + ScreenAt(board, upper, 3) + MiddleRule() +
         ScreenAt(board, upper + 1, 13) + NumberRule(upper + 1) + PageFoot(form);
}

std::string AsciiScreen(const MessageBoard& board, int screen) {
  const std::string indent(10, ' ');
  std::string out = indent + Header(board, screen) + kCrLf + kCrLf;
  for (int l = 1; l <= kLinesPerScreen; ++l) {
    out += indent + board.Get(MessageBoard::Line(screen, l)).Str() + kCrLf;
  }
  return out;
}

std::string AsciiPage(const MessageBoard& board, Page page, int upper, BulletinForm form) {
  auto numberRule = [](int screen) {
    return Single(39) + static_cast<char>('0' + screen) + Single(39) + kCrLf;
  };
  const std::string foot =
      form == BulletinForm::kArt ? std::string() : std::string(24, ' ') + "Press (Enter) to continue\x01\x0C" + kCrLf;
  return TitleRule(page) + kCrLf + numberRule(upper) + AsciiScreen(board, upper) + Double(79) +
         kCrLf + AsciiScreen(board, upper + 1) + numberRule(upper + 1) + foot;
}

// Written under the wall's lock.  Something other than a regular file that has taken a
// bulletin's place since the save's check is left alone: a FIFO would hold the lock until
// someone read it.  The wall is saved by then, so a bulletin that cannot be written ends
// nothing: the log says so, and the next start names the fault or writes it again.  path is
// final (FinalHostPath).
int Replace(const std::string& path, const std::string& content) {
  if (const auto fault = CheckWritableResolved(path); fault && fault->notRegular) {
    kit::WriteLogLine("VESKO: The bulletin " + fault->path + " is not written: " + fault->why);
    return platform::dos_error::kAccessDenied;
  }
  const int err = platform::ReplaceResolvedFile(path, content, platform::Flush::kNone);
  if (err != 0) {
    const std::string line = "The message is on the wall, but the bulletin " + platform::ExpandPath(path) +
                             " could not be written (DOS error " + std::to_string(err) +
                             "): check the disk and the file's permissions";
    kit::WriteLogLine("VESKO: " + line);
  }
  return err;
}

}  // namespace

std::string AnsiBulletin(const MessageBoard& board, bool fourScreens, BulletinForm form) {
  std::string out = AnsiPage(board, Page::kFirst, 1, form);
  if (fourScreens) out += AnsiPage(board, Page::kSecond, 3, form);
  return out;
}

std::string AsciiBulletin(const MessageBoard& board, bool fourScreens, BulletinForm form) {
  std::string out = AsciiPage(board, Page::kFirst, 1, form);
  if (fourScreens) out += AsciiPage(board, Page::kSecond, 3, form);
  return out;
}

std::vector<std::string> BulletinFileNames() {
  // Only the file name is upper-cased: the directories are found in any letter case where
  // they exist, and one spelled in capitals may be another, made by someone else.
  const std::string& given = wall.commandLine.bulletin;
  const std::size_t start = kit::FileNameStart(given);
  const std::string name = given.substr(0, start) + kit::UpCaseAscii(given.substr(start));
  // A name that already says .ANS is the ANSI file alone.
  if (name.find(".ANS") != std::string::npos) return {name};
  return {name + ".ANS", name + ".ASC"};
}

std::vector<BulletinOrder> BulletinOrdersOfDoor() {
  const bool fourScreens = wall.commandLine.FourScreens();
  const bool art = wall.artBulletins;
  std::vector<BulletinOrder> orders;
  for (const std::string& name : BulletinFileNames()) {
    // The ANSI form shows four screens only on a wall that was there when the door started.
    const bool ansi = orders.empty();
    BulletinOrder order;
    order.path = platform::ExpandPath(platform::FinalHostPath(name, true));
    order.ansi = ansi;
    order.fourScreens = fourScreens && (!ansi || wall.BoardLoaded);
    order.art = art;
    orders.push_back(std::move(order));
  }
  orders[0].web = web.on;
  orders[0].webArchive = archive.on;
  if (web.on) orders[0].bbsName = WebBbsName();
  return orders;
}

int WriteBulletinsFor(const MessageBoard& board, const std::vector<BulletinOrder>& orders) {
  int first = 0;
  for (const BulletinOrder& o : orders) {
    const BulletinForm form = o.art ? BulletinForm::kArt : BulletinForm::kRemoteAccess;
    const int err =
        Replace(o.path, o.ansi ? AnsiBulletin(board, o.fourScreens, form) : AsciiBulletin(board, o.fourScreens, form));
    if (err != 0 && first == 0) first = err;
  }
  return first;
}

int WriteBulletinFiles() { return WriteBulletinsFor(wall.Board, BulletinOrdersOfDoor()); }

void WriteBulletin(const EnteredLines& lines, std::int16_t colour) {
  // Checked before the message is handed over: a FIFO in a bulletin's place would hold the
  // lock, and every other node's save with it, until someone read from it.  A link that the
  // door may neither follow nor replace holds nothing up: the wall takes the message, and the
  // bulletin is left as it is, with a log line.
  const std::vector<BulletinOrder> orders = BulletinOrdersOfDoor();
  for (const BulletinOrder& order : orders) {
    if (const auto fault = CheckWritableResolved(order.path); fault && !platform::UnreplaceableResolvedLink(order.path)) {
      ReportUnsavedMessage(NewMessage(lines, colour),
                           "the bulletin " + fault->path + " cannot be written (" + fault->why + ")");
      questionIo->Write(kPressEnter);  // the menu would clear the notice at once
      return;
    }
  }
  SaveMessage(lines, colour, orders);
  kit::WriteLogLine("VESKO: " + kit::CallerName() + " left a note!");
}

void BringBulletinsInStep(const BoardLock& held) {
  if (!held.Held() || !wall.BoardLoaded) return;
  BringWebFilesInStep();
  // An empty file holds no message, whatever the board kept of a piece that was cut short.
  const platform::FileInfo board = platform::FileStatus(platform::FinalHostPath(BoardFileName()));
  if (!board.Exists() || board.size == 0) return;
  bool older = false;
  bool missing = false;
  bool anyThere = false;
  for (const std::string& name : BulletinFileNames()) {
    const platform::FileInfo bulletin = platform::FileStatus(platform::FinalHostPath(name));
    if (!bulletin.Exists()) {
      missing = missing || bulletin.error == ENOENT;
      continue;
    }
    anyThere = true;
    older = older || bulletin.modifiedNs < board.modifiedNs;
  }
  // The lock has been held since the load, so the wall is as loaded.
  if ((!older && !missing) || !HasMessages(wall.Board)) return;
  WriteBulletinFiles();
  // A node that shares a wall and never wrote its bulletin has none yet: nothing was cut short.
  kit::WriteLogLine(anyThere ? "VESKO: The bulletin was behind the wall (a save was cut short) and is written again"
                            : "VESKO: The bulletin is written for the first time, from the wall as it stands");
}

}  // namespace door
