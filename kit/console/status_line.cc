// The status line's ten pages.  Each page is built as two texts from the caller's record and
// then written over rows 24 and 25 in the status colour; the console window keeps the door's
// own output off those rows while a page shows.
#include "kit/console/status_line.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/limits_paging.h"
#include "kit/session/run.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/screen_state.h"

namespace kit {

StatusLineState& statusLine = theRun.statusLine;

namespace {

using Info = ExitInfoRecord;
using Lines = std::pair<std::string, std::string>;

constexpr int kHiddenStatusPage = 10;
constexpr std::size_t kWidth = 80;
constexpr int kTopRow = 23;  // 0-based rows of the status line
constexpr int kBottomRow = 24;
// Follows from SecurityLine: the label takes 10 columns, the padded level 5 and " Time: " 7, so
// the minutes start at 22. Changing that text means changing this constant.
constexpr int kTimeColumn = 22;  // 0-based columns of the live fields
// The mark is 12 characters and fills columns 56 to 67, between [AVT], which ends at 55, and
// [F9]=Help, which starts at 69.
constexpr int kChatColumn = 56;
// Must equal the padding width before ClockField in Page4, or the refresh writes the clock beside
// the old one.
constexpr int kClockColumn = 67;
constexpr std::string_view kChatMark = "[WANTS CHAT]";

// Fixed texts of pages 6 and 7, kept scrambled in the program and unscrambled when drawn.
template <std::size_t N>
using Scrambled = std::array<char, N>;

// The key depends on the position alone: 0x5A, 0x61, 0x68 and so on, wrapped to 7 bits, so
// position 6 gives 132 & 127 = 4. Both directions must use the same function.
constexpr char ScrambleKey(std::size_t i) { return static_cast<char>((0x5A + 7 * i) & 0x7F); }

// N counts the literal's closing NUL, which is dropped, so the array holds N - 1 characters.
template <std::size_t N>
constexpr Scrambled<N - 1> Scramble(const char (&text)[N]) {
  Scrambled<N - 1> out{};
  for (std::size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<char>(text[i] ^ ScrambleKey(i));
  return out;
}

template <std::size_t N>
std::string Unscramble(const Scrambled<N>& bytes) {
  std::string text(N, ' ');
  // XOR with the same key undoes itself, so this is the same step as in Scramble.
  for (std::size_t i = 0; i < N; ++i) text[i] = static_cast<char>(bytes[i] ^ ScrambleKey(i));
  return text;
}

constexpr auto kIdentification1 =
    Scramble("Parlosign message wall door, built on its own Linux door kit.");
constexpr auto kIdentification2 =
    Scramble("Callers read a wall of four screens, and may add a message of their own.");
constexpr auto kNoEmsiLabel = Scramble("Caller did not arrive by EMSI");
constexpr auto kSoftwareLabel = Scramble("Remote mailer : ");
constexpr auto kVersionLabel = Scramble("Mailer rev. : ");
// The sizes leave out the NUL. Editing a text without updating its count here stops the build.
static_assert(kIdentification1.size() == 61 && kIdentification2.size() == 72);
static_assert(kNoEmsiLabel.size() == 29 && kSoftwareLabel.size() == 16 && kVersionLabel.size() == 14);

std::string Pad(std::string_view text, std::size_t width) { return PadRight(text, width); }
// A text shorter than n comes back whole, so this cuts but never fails.
std::string First(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }
std::string N(std::int32_t value) { return NumberText(value); }

// A reference to the live record, so each call sees minutes and flags as they are now.
const Info& Caller() { return session.exitInfo; }
// Names that callers chose, shown without control bytes or codes, as everywhere else.
std::string Field(TextField<35> f) { return CleanText(Caller().Get(f).View()); }
std::string D(TextField<8> f) { return DateInUserFormat(Caller().Get(f).View(), 4); }

// PC text attribute: foreground in the low four bits, background above them. Foreground 14 on
// background 1 gives 14 + 16 = 30.
std::uint8_t StatusColour() {
  const ConfigRecord& c = session.config;
  return static_cast<std::uint8_t>(c.Get(ConfigRecord::statusForeground) +
                                   16 * c.Get(ConfigRecord::statusBackground));
}

std::uint8_t ChatColour() {
  const ConfigRecord& c = session.config;
  // Adding 128 sets the top bit of the attribute, which is the blink bit in PC text mode.
  return static_cast<std::uint8_t>(c.Get(ConfigRecord::chatFlagForeground) +
                                   16 * c.Get(ConfigRecord::chatFlagBackground) + 128);
}

std::string CallerLine() {
  const Info& info = Caller();
  // A caller without a location (DOOR32.SYS gives none) is not "of" anywhere.
  const std::string location = CallerLocation();
  std::string t = Field(Info::callerName) + (location.empty() ? "" : " of " + location) + " at " +
                  N(info.Get(Info::baudRate));
  if (info.Get(Info::errorFreeConnect)) {
    const std::string suffix = session.modem.Get(ModemRecord::errorFreeSuffix);
    // A suffix that brings its own slash does not get a second one.
    if (suffix.empty() || suffix.front() != '/') t += "/";
    t += suffix;
  }
  t += " bps";
  // Cutting at 50 before padding to 51 keeps a long name from pushing the tag along: [EMSI] fills
  // columns 51 to 56, and the cut at 57 below just spares it.
  if (info.Get(Info::emsiSession)) t = Pad(First(t, 50), 51) + "[EMSI]";
  // "[PAGE OFF]" ends at column 67 at the latest, so the line number can start at 69 in either
  // case.
  t = Pad(First(t, 57), 58) + "[PAGE " + (PagingAllowedNow() ? "ON" : "OFF") + "]";
  return Pad(t, 69) + "[Line:" + PadLeft(N(session.NodeNumber), 2) + "]";
}

std::string SecurityLine() {
  const Info& info = Caller();
  std::string t = "Security: " + Pad(N(info.Get(Info::securityLevel)), 5) + " Time: " +
                  N(info.Get(Info::minutesLeft)) + " mins ";
  if (info.Get(Info::sysopNext)) t = Pad(t, 38) + "[SN]";
  // RIP takes the place of both other tags; without it, ANSI and AVT have their own columns and
  // may show together.
  if (info.Get(Info::ripMode)) {
    t = Pad(t, 43) + "[RIP]";
  } else {
    if (session.AnsiEnabled) t = Pad(t, 43) + "[ANSI]";
    if (session.AvatarEnabled) t = Pad(t, 50) + "[AVT]";
  }
  return Pad(t, 69) + "[F9]=Help";
}

std::string ClockField() { return "[Time:" + TimeText(false, false) + "]"; }

Lines Page2() {
  const Info& info = Caller();
  // The phone field is at least 22 columns wide and at most 29. A number of more than 14
  // characters after the 8-column label therefore shifts the text that follows.
  std::string one = First(Pad("Voice#: " + info.Get(Info::voicePhone).Str(), 22), 29) +
                    "Last Call    : " + info.Get(Info::lastCallTime).Str() + " on " +
                    D(Info::lastCallDate) + "  First Call : " + D(Info::firstCallDate);
  std::string two = First(Pad("Data #: " + info.Get(Info::dataPhone).Str(), 22), 29) +
                    "Times Called : " + N(info.Get(Info::timesCalled));
  two = Pad(two, 47) + "Age : " + N(CallerAge());
  two = Pad(two, 58) + "Birthdate : " + D(Info::birthDate);
  return {one, two};
}

Lines Page3() {
  const Info& info = Caller();
  std::string one = Pad("UpLoads: " + N(info.Get(Info::uploadKb)) + "k, " +
                            N(info.Get(Info::uploads)) + " files", 32) +
                    "Downloads: " + N(info.Get(Info::downloadKb)) + "k, " +
                    N(info.Get(Info::downloads)) + " files";
  std::string two = "Flags:";
  for (int set = 0; set < 4; ++set) {
    // Sets 0 to 3 are labelled A to D; the first has one space less before it.
    two += std::string(set == 0 ? " (" : "  (") + static_cast<char>('A' + set) + "):" +
           FlagsText(info.Get(Info::Flags(set)));
  }
  return {one, two};
}

Lines Page4() {
  const Info& info = Caller();
  std::string one = "Last Caller: " + Field(Info::lastCaller) + "    Total System Calls : " +
                    N(info.Get(Info::systemCalls));
  one = Pad(one, 67) + ClockField();
  // Stands unless the event status is exactly 1; the caller's comment is appended in either case.
  std::string two = "Next Event: none, errlvl: 0";
  if (info.Get(Info::eventStatus) == 1) {
    two = "Next Event: " + info.Get(Info::eventTime).Str() + ", errlvl: " +
          N(info.Get(Info::eventErrorLevel));
  }
  const std::string comment = Trim(info.Get(Info::comment).View());
  if (!comment.empty()) two += ", Com: " + comment;
  return {one, two};
}

Lines Page5() {
  const Info& info = Caller();
  const std::string languageName = language.record.Get(LanguageRecord::name).Str();
  std::string one = Pad("Msgs posted    : " + N(info.Get(Info::messagesPosted)), 29) +
                    "Highread : " + N(info.Get(Info::lastReadMessage));
  // Padding by what the name leaves over right-aligns it to end before column 65: a 7-letter name
  // starts at 58.
  one = Pad(one, 65 - languageName.size()) + languageName;
  one = Pad(one, 67) + "Group : " + N(info.Get(Info::groupNumber));
  std::string two = Pad("Netmail credit : " + N(info.Get(Info::netmailCredit)), 29) +
                    "Handle   : " + Field(Info::handle);
  return {one, two};
}

// Half the length is taken from column 40: 61 characters get 10 spaces, 72 get 4. The subtraction
// is unsigned, so the text must not exceed 81 characters.
std::string Centred(const std::string& text) {
  return std::string(40 - text.size() / 2, ' ') + text;
}

// The last word of the mailer's name goes to the second line, after its label.
Lines Page7() {
  const Info& info = Caller();
  if (!info.Get(Info::emsiSession)) return {Unscramble(kNoEmsiLabel), ""};
  const std::string software = info.Get(Info::emsiSoftware).Str();
  std::string one = Unscramble(kSoftwareLabel) + software;
  std::string two;
  // The test looks at the name alone, because the label has spaces of its own. Once the name has
  // one, the last space of the whole line lies in the name: "Some Mailer 2.1" leaves "Some Mailer
  // " above and puts "2.1" below.
  if (software.find(' ') != std::string::npos) {
    const std::size_t cut = one.find_last_of(' ') + 1;
    two = one.substr(cut);
    one.resize(cut);
  }
  const std::string requests = info.Get(Info::emsiRequests).Str();
  two = Unscramble(kVersionLabel) + two;
  // Right-aligns the requests against column 79.
  two = Pad(two, 79 - requests.size()) + requests;
  return {one, two};
}

Lines BuildPage(int page) {
  switch (page) {
    case 1: return {CallerLine(), SecurityLine()};
    case 2: return Page2();
    case 3: return Page3();
    case 4: return Page4();
    case 5: return Page5();
    case 6: return {Centred(Unscramble(kIdentification1)), Centred(Unscramble(kIdentification2))};
    case 7: return Page7();
    case 8: return {statusLine.DoorTitleLine.Str(), statusLine.DoorSecondLine.Str()};
    case 9: return {statusLine.StatusHelpLine1.Str(), statusLine.StatusHelpLine2.Str()};
    // Page 10 lands here; its two empty texts are padded to blanks and so wipe the line.
    default: return {};
  }
}

// Writes with the given attribute and puts the console's attribute back.
void PutInColour(std::uint8_t attribute, int column, int row, std::string_view text) {
  const std::uint8_t saved = platform::console::Attribute();
  platform::console::SetAttribute(attribute);
  PutScreenText(column, row, text);
  platform::console::SetAttribute(saved);
}

void DrawChatMark() { PutInColour(ChatColour(), kChatColumn, kBottomRow, kChatMark); }

void DrawMinutesLeft() {
  PutInColour(StatusColour(), kTimeColumn, kBottomRow,
              Pad(N(Caller().Get(Info::minutesLeft)) + " mins ", 10));
}

// Must follow every draw of these fields, or the refresh would compare with stale values and
// redraw at each watch.
void RememberLiveFields(int page) {
  if (page == 1) {
    statusLine.drawnMinutesLeft = Caller().Get(Info::minutesLeft);
    statusLine.drawnWantsChat = Caller().Get(Info::wantsChat);
  }
  if (page == 4) statusLine.clockDrawnAt = watch.LastTickCount;
}

// Output keeps off the status rows while a page shows; the cursor stays where it was, moved up
// onto the last free row when it stood below.
void FitWindow(int page) {
  const platform::ScreenPosition at = platform::CursorPosition();
  const int bottom = page == kHiddenStatusPage ? 25 : 23;
  // The cursor position is 0-based and the window 1-based, hence the + 1. With a page showing, a
  // cursor on 0-based row 24 becomes 25 and is held to 23.
  const int row = std::min(at.row + 1, bottom);
  platform::console::SetWindow(1, 1, platform::kScreenColumns, bottom);
  platform::console::GotoXY(at.column + 1, row);
}

}  // namespace

void ShowStatusPage(int page) {
  const int onShow = StatusPageOnShow();
  // Compared before the 10 is taken off: with page 3 on show, 3 returns here while 13 goes on and
  // redraws page 3.
  if (page == onShow) return;
  if (page > 10) page -= 10;
  if (page <= 0 || page > 10) return;

  const Lines lines = BuildPage(page);
  const std::uint8_t colour = page == kHiddenStatusPage ? 7 : StatusColour();
  // TakeMinutes forces a redraw after each minute used. With the line hidden, those two rows
  // belong to the door's output, and writing blanks would erase it.
  if (page != kHiddenStatusPage || onShow != kHiddenStatusPage) {
    PutInColour(colour, 0, kTopRow, Pad(First(lines.first, kWidth), kWidth));
    PutInColour(colour, 0, kBottomRow, Pad(First(lines.second, kWidth), kWidth));
  }
  // Comes after the bottom row, which would otherwise cover the mark.
  if (page == 1 && Caller().Get(Info::wantsChat)) DrawChatMark();
  RememberLiveFields(page);
  FitWindow(page);
  session.exitInfo.Set(Info::statusPage, static_cast<std::uint8_t>(page));
}

// Only stores the texts. If page 8 or 9 is on show, they appear at its next forced redraw.
void SetStatusTexts(std::string_view helpLine1, std::string_view helpLine2,
                    std::string_view titleLine, std::string_view secondLine) {
  statusLine.StatusHelpLine1 = helpLine1;
  statusLine.StatusHelpLine2 = helpLine2;
  statusLine.DoorTitleLine = titleLine;
  statusLine.DoorSecondLine = secondLine;
}

// The record holds a page number before anything has been drawn, so the first draw of that same
// page has to be forced.
int StatusPageOnShow() { return session.exitInfo.Get(Info::statusPage); }

void RefreshStatusLiveFields() {
  const int page = StatusPageOnShow();
  const Info& info = Caller();
  if (page == 1 && (info.Get(Info::minutesLeft) != statusLine.drawnMinutesLeft ||
                    info.Get(Info::wantsChat) != statusLine.drawnWantsChat)) {
    DrawMinutesLeft();
    if (info.Get(Info::wantsChat)) DrawChatMark();
    RememberLiveFields(1);
  }
  const std::uint32_t now = watch.LastTickCount;
  // The second test covers midnight, when the tick counter starts again at 0 and the unsigned
  // difference would mean nothing.
  if (page == 4 && (now - statusLine.clockDrawnAt > kTicksPerMinute || now < statusLine.clockDrawnAt)) {
    statusLine.clockDrawnAt = now;
    PutInColour(StatusColour(), kClockColumn, kTopRow, ClockField());
  }
}

int CallerAge() {
  const std::string birth = Caller().Get(Info::birthDate).Str();
  // A date too short for a part yields 0, and month or day 0 is then rejected below.
  auto part = [&birth](std::size_t at) {
    return at < birth.size() ? TextToNumber(birth.substr(at, 2)) : 0;
  };
  const std::int32_t month = part(0), day = part(3), year = part(6);
  const platform::DateTime now = platform::Now();
  const int y = now.year % 100;
  // A negative year is no date either: it would give an age above 99.
  if (year < 0 || year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || y <= year) {
    return 0;
  }
  // Birth date 05-20-04 gives 24 - 4 - 1 + 1 = 20 on 10 June 2024, but 19 on 10 May, before the
  // birthday.
  const bool hadBirthday = now.month > month || (now.month == month && now.day >= day);
  return y - year - 1 + (hadBirthday ? 1 : 0);
}

void PutScreenText(int column, int row, std::string_view text) {
  if (row > kBottomRow) platform::RunError(255);
  // A row below the screen is an error, while a negative row or a column off either side is
  // quietly ignored.
  if (row < 0 || column < 0 || column >= platform::kScreenColumns) return;
  const std::size_t room = static_cast<std::size_t>(platform::kScreenColumns - column);
  // The cells of all rows lie one after another, so a longer text would run on into the next row.
  text = text.substr(0, room);
  platform::ScreenCells& cells = platform::ScreenMemory();
  const std::uint8_t attribute = platform::console::Attribute();
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells[static_cast<std::size_t>(row * platform::kScreenColumns + column) + i] =
        platform::Cell{static_cast<std::uint8_t>(text[i]), attribute};
  }
  platform::ScreenChanged();
}

}  // namespace kit
