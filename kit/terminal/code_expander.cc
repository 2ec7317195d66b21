// The code expander.  Backtick codes are the door's own: the code character, a letter,
// numbers and ":" (the code character, F14: sets a yellow foreground).  The control codes are
// the BBS's: ^F and ^K name a field of the caller's or the system's data with the character
// that follows, ^K[, ^K], ^K! and ^X open collectors, and ^A, ^G, ^W act at once.
#include "kit/terminal/code_expander.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/limits_paging.h"
#include "kit/session/run.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/screen.h"

namespace kit {

// Turns the outgoing text into what the caller should see, one character at a time, performing the
// codes met on the way. ExpandCode sends each character to whatever code is open, and to
// ExpandControl when none is; the string returned is what goes on, empty while a code is being
// collected or has only acted. The open code lives in the run's state, so a code begun in one
// write can end in the next. Field letters are looked up in two tables, whose entries read the
// caller's record, the language's prompts or the BBS's files through Reach(). ExpanderIdle,
// ExpandsToItself and FieldText ask about the same state and tables without changing or performing
// anything.
CodeExpanderState& codeExpander = theRun.underWay.codeExpander;

namespace {

constexpr char kCtrlG = kBell;
// Being non-empty is what marks a collector as open, so opening one must store a character. It has
// to be exactly one: the collectors drop it with substr(1), and the lengths 3 and 4 that end a
// colour and a prompt code count it.
constexpr char kPlaceholder = 'x';

using Exit = ExitInfoRecord;
// Looks at the live record on each call, so a field shows the value of the moment at which its
// code is met.
const ExitInfoRecord& Caller() { return session.exitInfo; }

// Changes ASCII a to z only; digits, signs and high characters come back as they are, which the
// field tables rely on for codes such as '[' and ';'.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Letters accepted right after the code character, in either case. A letter left out here makes
// ExpandBacktick hand the code on as text, so a new case in PerformBacktick needs its letter added
// here too.
bool IsCodeLetter(char c) {
  return std::string_view("ABCDEFGHLSXY").find(Upper(c)) != std::string_view::npos;
}
// The ':' counts as a number part so that the end of a code is collected like its digits;
// ExpandBacktick then recognises it and performs the code.
bool IsNumberPart(char c) { return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == ':'; }

// ---- the data behind the fields -------------------------------------------------------

template <typename Field>
std::string Number(Field field) { return NumberText(static_cast<std::int32_t>(Caller().Get(field))); }

// The caller chose most of these texts: they are shown without control bytes or codes.
template <typename Field>
std::string Text(Field field) { return CleanText(Caller().Get(field).View()); }

template <typename Field>
std::string Date(Field field) { return DateInUserFormat(Caller().Get(field).View(), 0); }

std::string OnOff(bool on) { return PromptText(on ? 117 : 118); }
// Bits count from 0 at the low end: a value of 0x0C gives on for bits 2 and 3 and off for bit 1.
std::string Bit(ByteField field, int bit) { return OnOff(((Caller().Get(field) >> bit) & 1) != 0); }

// The day names are consecutive prompts starting at 251, indexed by the clock's day of the week,
// so they follow the caller's language.
std::string DayName() { return PromptText(static_cast<std::uint16_t>(251 + platform::Now().dayOfWeek)); }

std::string FirstName() {
  const std::string name = Text(Exit::callerName);
  // For a name without a blank, find gives npos and substr then returns the whole name.
  return name.substr(0, name.find(' '));
}

// Whole-number ratio with one added to the bottom, so a caller with no uploads still gets a
// result: 10 downloads and 4 uploads give 10 / 5 = 2, and 10 and 0 give 10. The sum is made in 64
// bits because adding one to the largest 32-bit value would overflow.
std::int32_t Ratio(LongField top, LongField bottom) {
  const std::int64_t divisor = static_cast<std::int64_t>(Caller().Get(bottom)) + 1;
  // Only a stored bottom of -1 gets here.
  if (divisor == 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(Caller().Get(top)) / divisor);
}

// ---- the field tables -----------------------------------------------------------------

using TextFn = std::string (*)();
using EffectFn = void (*)();

// One row of a field table. Keeping text and effect apart lets FieldText measure a field without
// setting anything off.
struct FieldEntry {
  char code;
  TextFn text;      // what the field shows; nullptr shows nothing
  EffectFn effect;  // what the field does; nullptr for none
};

// A local session has no caller on the line, so there DTR is left alone.
void DropCarrier() {
  if (!session.LocalMode) SetDtr(false);
}

// Fields of ^K. Letters must be entered in upper case, because FindField raises the typed
// character before it compares. The '[', ']' and '!' rows show nothing themselves: they open a
// collector, and ExpandCode gives it the characters that follow.
constexpr FieldEntry kCtrlKFields[] = {
    {'1', [] { return Number(Exit::messageArea); }, nullptr},
    {'2', [] { return Number(Exit::fileArea); }, nullptr},
    {'A', [] { return Number(Exit::systemCalls); }, nullptr},
    {'B', [] { return Text(Exit::lastCaller); }, nullptr},
    {'C', [] { return Reach().MessageInfoWord(4); }, nullptr},
    {'D', [] { return Reach().MessageInfoWord(0); }, nullptr},
    {'E', [] { return Reach().MessageInfoWord(2); }, nullptr},
    {'F', [] { return Number(Exit::pagesThisCall); }, nullptr},
    {'G', [] { return DayName(); }, nullptr},
    {'H', [] { return Reach().UserCount(); }, nullptr},
    {'I', [] { return TimeText(false, false); }, nullptr},
    {'J', [] { return DateInUserFormat(DateText(), 0); }, nullptr},
    {'M', [] { return Number(Exit::minutesUsed); }, nullptr},
    {'N', [] { return std::string("00"); }, nullptr},
    {'O', [] { return Number(Exit::minutesLeft); }, nullptr},
    {'P', [] { return std::string("00"); }, nullptr},
    {'R', [] { return Number(Exit::baudRate); }, nullptr},
    {'S', [] { return DayName().substr(0, 3); }, nullptr},
    {'V', [] { return Text(Exit::eventTime); }, nullptr},
    {'W', [] { return PadLeft(NumberText(session.NodeNumber), 2, '0'); }, nullptr},
    {'X', nullptr, DropCarrier},
    {'[', nullptr, [] { codeExpander.ColourCodeText.Assign("x"); }},
    {'\\', nullptr, [] { ClearToEndOfLine(); }},
    {']', nullptr, [] { codeExpander.PromptCodeText.Assign("x"); }},
    {'!', nullptr, [] { codeExpander.FileCodeText.Assign("x"); }},
};

// Fields of ^F, with the same upper-case rule. No row here has an effect, so a ^F code only ever
// shows text.
constexpr FieldEntry kCtrlFFields[] = {
    {'A', [] { return Text(Exit::callerName); }, nullptr},
    {'B', [] { return Text(Exit::location); }, nullptr},
    {'C', [] { return std::string("Unknown"); }, nullptr},
    {'D', [] { return Text(Exit::dataPhone); }, nullptr},
    {'E', [] { return Text(Exit::voicePhone); }, nullptr},
    {'F', [] { return Date(Exit::lastCallDate); }, nullptr},
    {'G', [] { return Text(Exit::lastCallTime); }, nullptr},
    {'H', [] { return FlagsText(Caller().Get(Exit::Flags(0))); }, nullptr},
    {'I', [] { return FlagsText(Caller().Get(Exit::Flags(1))); }, nullptr},
    {'J', [] { return FlagsText(Caller().Get(Exit::Flags(2))); }, nullptr},
    {'K', [] { return FlagsText(Caller().Get(Exit::Flags(3))); }, nullptr},
    {'L', [] { return Number(Exit::netmailCredit); }, nullptr},
    {'M', [] { return Number(Exit::messagesPosted); }, nullptr},
    {'N', [] { return Number(Exit::lastReadMessage); }, nullptr},
    {'O', [] { return Number(Exit::securityLevel); }, nullptr},
    {'P', [] { return Number(Exit::timesCalled); }, nullptr},
    {'Q', [] { return Number(Exit::uploads); }, nullptr},
    {'R', [] { return Number(Exit::uploadKb); }, nullptr},
    {'S', [] { return Number(Exit::downloads); }, nullptr},
    {'T', [] { return Number(Exit::downloadKb); }, nullptr},
    {'U', [] { return Number(Exit::minutesUsed); }, nullptr},
    {'V', [] { return Number(Exit::screenLength); }, nullptr},
    {'W', [] { return FirstName(); }, nullptr},
    {'X', [] { return Bit(Exit::attributes, 3); }, nullptr},
    {'Y', [] { return Bit(Exit::attributes, 2); }, nullptr},
    {'Z', [] { return Bit(Exit::attributes, 1); }, nullptr},
    {'0', [] { return Bit(Exit::attributes, 6); }, nullptr},
    {'1', [] { return Bit(Exit::attributes, 7); }, nullptr},
    {'2', [] { return Bit(Exit::attributes2, 0); }, nullptr},
    {'8', [] { return Bit(Exit::attributes2, 1); }, nullptr},
    {';', [] { return Bit(Exit::attributes2, 2); }, nullptr},
    {'(', [] { return Bit(Exit::attributes2, 7); }, nullptr},
    {'3', [] { return Text(Exit::handle); }, nullptr},
    {'4', [] { return Date(Exit::firstCallDate); }, nullptr},
    {'5', [] { return Date(Exit::birthDate); }, nullptr},
    {'6', [] { return Date(Exit::subscriptionDate); }, nullptr},
    {'<', [] { return PromptText(static_cast<std::uint16_t>(476 + Caller().Get(Exit::dateFormat))); },
     nullptr},
    {'=', [] { return OnOff(!Caller().Get(Exit::forwardTo).Empty()); }, nullptr},
    {'>', [] {
       const std::string to = Text(Exit::forwardTo);
       return to.empty() ? PromptText(489) : to;
     }, nullptr},
    {'?', [] { return NumberText(Ratio(Exit::downloads, Exit::uploads)); }, nullptr},
    {'@', [] { return NumberText(Ratio(Exit::downloadKb, Exit::uploadKb)); }, nullptr},
    {'!', [] { return std::string(1, static_cast<char>(Caller().Get(Exit::defaultProtocol))); }, nullptr},
    {'#', [] { return Reach().GroupName('F', Caller().Get(Exit::fileGroup)); }, nullptr},
    {')', [] { return Reach().GroupName('M', Caller().Get(Exit::messageGroup)); }, nullptr},
    {'$', [] { return Text(Exit::addressLine1); }, nullptr},
    {'%', [] { return Text(Exit::addressLine2); }, nullptr},
    {'&', [] { return Text(Exit::addressLine3); }, nullptr},
    {'\'', [] { return PromptText(static_cast<std::uint16_t>(651 + Caller().Get(Exit::sex))); }, nullptr},
    {'*', [] { return Number(Exit::fileGroup); }, nullptr},
    {'+', [] { return Number(Exit::messageGroup); }, nullptr},
    {'[', [] { return Number(Exit::downloadLimit); }, nullptr},
    {'\\', [] { return language.record.Get(LanguageRecord::name).Str(); }, nullptr},
    {']', [] { return Text(Exit::comment); }, nullptr},
};

// Returns the first row whose code matches, or nullptr; a lower-case 'a' finds the row of 'A'. The
// result points into a constant table and stays valid.
template <std::size_t N>
const FieldEntry* FindField(const FieldEntry (&table)[N], char c) {
  const char code = Upper(c);
  for (const FieldEntry& entry : table) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// A field value other than ^K is looked up in the ^F table.
const FieldEntry* LookUpField(char field, char c) {
  return field == kCtrlK ? FindField(kCtrlKFields, c) : FindField(kCtrlFFields, c);
}

// Does what the field does, then returns what it shows. An unknown character gives an empty text,
// so it disappears together with the ^F or ^K before it.
std::string PerformField(char field, char c) {
  const FieldEntry* entry = LookUpField(field, c);
  if (entry == nullptr) return {};
  if (entry->effect != nullptr) entry->effect();
  return entry->text != nullptr ? entry->text() : std::string();
}

// ---- backtick codes ---------------------------------------------------------------------

struct CodeNumber {
  std::int32_t value = 0;
  // Set by a leading sign, even for +0; only Position makes use of it.
  bool relative = false;
};

CodeNumber ReadNumber(std::string_view text) {
  const std::string trimmed = Trim(text);
  return {TextToNumber(trimmed), !trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')};
}

// A position of a code: absolute, or relative to the cursor and at least 1; as a byte.
int Position(CodeNumber n, int cursor) {
  // With the cursor at 10, "+5" gives 15 and "-3" gives 7; at 2, "-5" would be -3 and becomes 1.
  // An absolute number skips this lower limit, so 0 stays 0.
  const std::int32_t at = n.relative ? std::max<std::int32_t>(cursor + n.value, 1) : n.value;
  // The cut to a byte wraps larger numbers: 300 becomes 44.
  return static_cast<int>(static_cast<std::uint8_t>(at));
}

std::uint8_t Byte(std::int32_t v) { return static_cast<std::uint8_t>(v); }

// Performs a complete backtick code, given without its code character and its ":".
void PerformBacktick(std::string_view code) {
  if (code.empty()) return;
  const std::string_view args = code.substr(1);
  // Meant for the codes with one number; "G" and "D" split args at the comma and read each half
  // themselves.
  const CodeNumber n = ReadNumber(args);
  const std::size_t comma = args.find(',');
  switch (Upper(code[0])) {
    case 'A':
      // The number is taken as an attribute only when the caller has ANSI or AVATAR; SyncAttribute
      // is called in both cases.
      if (session.AnsiEnabled || session.AvatarEnabled) SetLocalAttribute(Byte(n.value));
      SyncAttribute();
      break;
    case 'B': SetBackground(Byte(n.value)); break;
    case 'F': SetForeground(Byte(n.value)); break;
    case 'X': MoveCursor(Position(n, CursorColumn()), CursorRow()); break;
    case 'Y': MoveCursor(CursorColumn(), Position(n, CursorRow())); break;
    case 'G':
      // Without the comma there is no second number: the code does nothing.
      if (comma != std::string_view::npos) {
        // Here an absolute position below 1 becomes 1 too, as a relative one does.
        MoveCursor(std::max(Position(ReadNumber(args.substr(0, comma)), CursorColumn()), 1),
                   std::max(Position(ReadNumber(args.substr(comma + 1)), CursorRow()), 1));
      }
      break;
    case 'D':
      if (comma != std::string_view::npos) {
        // The first number is the character's code and the second the count: "D45,40" repeats '-'
        // 40 times. Both are cut to a byte, so a count of 256 becomes 0.
        RepeatCharacter(static_cast<char>(Byte(ReadNumber(args.substr(0, comma)).value)),
                        Byte(ReadNumber(args.substr(comma + 1)).value));
      }
      break;
    case 'E': ClearToEndOfLine(); break;
    case 'H': SetHighIntensity(); break;
    case 'L': SetLowIntensity(); break;
    case 'S': ClearScreen(); break;
    default: break;  // "C" centres a write where the text device sees it
  }
}

// Copies the text before emptying the collector, since the view looks into it. Emptying also
// closes the code: while anything is left, ExpandCode keeps sending characters to ExpandBacktick.
std::string TakeBacktickPending() {
  std::string text(codeExpander.BacktickPending.View());
  codeExpander.BacktickPending.Assign("");
  return text;
}

// Collects until ':' ends the code or a character shows that it is none; then everything collected
// goes on as text and nothing is lost. "`A7:" is performed as "A7", "`5" comes back unchanged, and
// "`A1F" comes back whole at the F.
std::string ExpandBacktick(char c) {
  CountedString<10>& pending = codeExpander.BacktickPending;
  // This character cannot belong to any code, so it is returned behind what was held back for it.
  if (!IsNumberPart(c) && !IsCodeLetter(c) && c != kCodeCharacter) return TakeBacktickPending() + c;
  pending.Append(std::string_view(&c, 1));
  const std::size_t length = pending.Length();
  const char last = static_cast<char>(pending[length - 1]);
  if ((length == 2 && !IsCodeLetter(c)) || (length > 2 && !IsNumberPart(last))) {
    // A doubled code character is the way to show one: two go in and a single one goes on.
    if (pending.View() == "``") pending.Assign("`");
    return TakeBacktickPending();
  }
  if (c == ':') {
    const std::string code = TakeBacktickPending();
    // Strips the code character in front and the ':' at the end: "`F14:" has 5 characters, and the
    // 3 from index 1 are "F14".
    PerformBacktick(std::string_view(code).substr(1, code.size() - 2));
  }
  return {};
}

// ---- the collectors -----------------------------------------------------------------------

void ShowNamedFile(std::string_view name) { Reach().ShowFile(name); }
void RunCommand(std::string_view command) { Reach().RunCommand(command); }

// Characters up to "|" name a file or a command; the collector is emptied before it runs,
// because what runs may write through the text device again.
template <std::size_t N>
void CollectUpToBar(CountedString<N>& collector, char c, void (*run)(std::string_view)) {
  // Every character but the bar is stored, control codes included, because ExpandControl is not
  // reached while a collector is open.
  if (c != '|') {
    collector.Append(std::string_view(&c, 1));
    return;
  }
  // An own copy without the placeholder: "xMENU" gives "MENU". A view would change under run as
  // soon as the collector is emptied or opened again.
  const std::string what(collector.View().substr(1));
  collector.Assign("");
  run(what);
}

std::string CollectColour(char c) {
  const char upper = Upper(c);
  codeExpander.ColourCodeText.Append(std::string_view(&upper, 1));
  // Three is the placeholder and two digits: "x1E" gives attribute 0x1E, or 30. The collector is
  // closed before the attribute is set.
  if (codeExpander.ColourCodeText.Length() == 3) {
    const std::string digits(codeExpander.ColourCodeText.View().substr(1));
    codeExpander.ColourCodeText.Assign("");
    SetLocalAttribute(HexToByte(digits));
    SyncAttribute();
  }
  return {};
}

std::string CollectPrompt(char c) {
  const char upper = Upper(c);
  codeExpander.PromptCodeText.Append(std::string_view(&upper, 1));
  // Four is the placeholder and three digits, so "x068" gives prompt 68 and shorter numbers need
  // leading zeros.
  if (codeExpander.PromptCodeText.Length() < 4) return {};
  const std::string digits(codeExpander.PromptCodeText.View().substr(1));
  codeExpander.PromptCodeText.Assign("");
  // A sign can be among the three characters; without the clamp a negative number would wrap round
  // to a high prompt number.
  return PromptText(static_cast<std::uint16_t>(std::clamp<std::int32_t>(TextToNumber(digits), 0, 65535)));
}

// Reached only with no code open. ^F and ^K just note that the next character names a field; ^A,
// ^G and ^W act at once, ^Z is swallowed, and any other character is ordinary text.
std::string ExpandControl(char c) {
  switch (c) {
    case kCtrlA: WaitForKeyIn("\r"); return {};
    case kCtrlF: codeExpander.CtrlFPending = true; return {};
    case kCtrlG: SendByte(7); return {};
    case kCtrlK: codeExpander.CtrlKPending = true; return {};
    case kCtrlW: PauseMs(1000); return {};
    case kCtrlX:
      // When the configuration does not allow commands, only the ^X itself is dropped; no
      // collector opens, and the characters after it are treated like any others.
      if (session.config.Get(ConfigRecord::allowEmbeddedCommands)) {
        codeExpander.CommandCodeText.Assign(std::string_view(&kPlaceholder, 1));
      }
      return {};
    case kCtrlZ: return {};
    default: return std::string(1, c);
  }
}

// Must name the same characters as the cases of ExpandControl. One left out would make
// ExpandsToItself report that a code goes through unchanged.
bool IsControlCode(char c) {
  return c == kCtrlA || c == kCtrlF || c == kCtrlG || c == kCtrlK || c == kCtrlW || c == kCtrlX ||
         c == kCtrlZ;
}

}  // namespace

// Covers all seven places where an open code can be held; a new collector or flag belongs here as
// well as in ExpandCode.
bool ExpanderIdle() {
  const CodeExpanderState& s = codeExpander;
  return s.BacktickPending.Empty() && !s.CtrlFPending && !s.CtrlKPending && s.ColourCodeText.Empty() &&
         s.PromptCodeText.Empty() && s.FileCodeText.Empty() && s.CommandCodeText.Empty();
}

bool ExpandsToItself(char c) { return c != kCodeCharacter && !IsControlCode(c) && ExpanderIdle(); }

// Leaves the state alone: asked for ^K and '!', it gives an empty text and opens no collector,
// where PerformField would open one.
std::string FieldText(char field, char c) {
  const FieldEntry* entry = LookUpField(field, c);
  return entry != nullptr && entry->text != nullptr ? entry->text() : std::string();
}

// The order of the tests decides who gets the character. "^K]068" runs through it like this: ^K
// sets its flag, ']' clears the flag and opens the prompt collector, and the three digits go to
// CollectPrompt, which returns the text at the last one.
std::string ExpandCode(char c) {
  CodeExpanderState& s = codeExpander;
  // Backtick codes come first, even inside an open collector: the collector waits unchanged and
  // goes on with the first character after the backtick code.
  if (c == kCodeCharacter || !s.BacktickPending.Empty()) return ExpandBacktick(c);
  if (!s.FileCodeText.Empty()) {
    CollectUpToBar(s.FileCodeText, c, ShowNamedFile);
    return {};
  }
  if (!s.CommandCodeText.Empty()) {
    CollectUpToBar(s.CommandCodeText, c, RunCommand);
    return {};
  }
  if (!s.ColourCodeText.Empty()) return CollectColour(c);
  if (!s.PromptCodeText.Empty()) return CollectPrompt(c);
  if (s.CtrlKPending) {
    // Cleared before the field is performed, as the flag is good for one character only and the
    // effect may open a collector for the next.
    s.CtrlKPending = false;
    return PerformField(kCtrlK, c);
  }
  if (s.CtrlFPending) {
    s.CtrlFPending = false;
    return PerformField(kCtrlF, c);
  }
  return ExpandControl(c);
}

}  // namespace kit
