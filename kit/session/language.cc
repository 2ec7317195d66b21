// The caller's language: choosing and opening the prompt file, fetching prompts, and the
// built-in English defaults for prompts that the file lacks.
#include "kit/session/language.h"

#include <algorithm>
#include <array>
#include <span>

#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/local_console.h"
#include "kit/util/text.h"
#include "platform/program.h"
#include "platform/wait.h"

namespace kit {

// Supplies the texts shown to the caller, from the prompt file of the chosen language or from a
// built-in English table. LoadLanguage tries the caller's language, then language 1, then a
// configured fallback file, and opens the first that works. After that PromptText reads a prompt
// from the open file on each call and turns to the table where the file has none. The open file,
// its prompt count and the language record live in theRun and are reached through these two
// references; a count of 0 means that no file is in use. CloseLanguage puts that state back.
LanguageSettings& languageSettings = theRun.languageSettings;
LanguageState& language = theRun.language;

namespace {

// One built-in prompt. The number is the same one that PromptText uses for the file, so a single
// number finds either text.
struct DefaultPromptEntry {
  std::uint16_t number;
  std::string_view text;
};

// Sorted by number.
constexpr std::array<DefaultPromptEntry, 87> kDefaultPrompts{{
    {1, "Y Yes"},
    {2, "N No"},
    {37, "Sorry, but your access to this system has been suspended by the sysop."},
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {69, "Sysop breaking in for a chat:"},
    {71, "Sysop chat mode ended"},
    {98, "Choose a user (enter the line number): "},
    {99, "Sorry, there isn't anyone on that line"},
    {100, "doesn't wish to be disturbed."},
    {102, "Message to"},
    {104, "Aborted."},
    {105, "Processing..."},
    {106, "Message sent"},
    {117, "ON "},
    {118, "OFF"},
    {168, "Callers On-Line to"},
    {169, "Name                         Line   BaudRate   Status     Location"},
    {170, "Browsing"},
    {171, "File Xfer"},
    {172, "Messages"},
    {173, "Door"},
    {174, "Sysop Chat"},
    {175, "Quest'naire"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {258, "Press (Enter) to continue:"},
    {272, "There is no message text!"},
    {273, "Delete starting at line #"},
    {274, "Delete ending   at line #"},
    {275, "Enter line # to edit"},
    {276, "Maximum length exceeded!"},
    {283, "Begin your message now. Words are wrapped automatically."},
    {284, "Maximum of"},
    {285, "lines"},
    {286, "characters per line"},
    {287, "Functions available:"},
    {288, "lines in text"},
    {289, "D Delete"},
    {290, "E Edit line"},
    {291, "R Replace"},
    {292, "I Insert"},
    {293, "H Help"},
    {294, "C Continue"},
    {295, "L List text"},
    {296, "S Save"},
    {297, "Q Quit"},
    {298, "Select:"},
    {299, "Are you sure"},
    {301, "Saving message to disk ..."},
    {302, "Subject :"},
    {303, "Enter the name to use :"},
    {304, "Verifying user ..."},
    {305, "You can't use another user's name!"},
    {306, "You can't use that name, try another"},
    {307, "To      :"},
    {322, "From    :"},
    {332, "Private"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
}};
// DefaultPrompt searches by halves and would miss entries in an unsorted table. The check also
// catches an array size set too large: the spare entries at the end would have number 0 and break
// the order.
static_assert(std::ranges::is_sorted(kDefaultPrompts, {}, &DefaultPromptEntry::number));

constexpr std::string_view kLanguageFileName = "Language.Ra";
constexpr std::string_view kNoPromptFileWarning =
    "WARNING: Unable to open any .RAL file. Some text may be suppressed!";

// A prompt start is stored as v and stands for the file position v - v / 256.
constexpr std::uint32_t DecodeStart(std::uint8_t low, std::uint8_t high) {
  // The two bytes are low first. Bytes 3 and 2 give v = 515; 515 / 256 is 2, so the position is
  // 513.
  const std::uint32_t v = low | (static_cast<std::uint32_t>(high) << 8);
  return v - v / 256;
}

// Reports a failed open as false and raises no run-time error, so callers can go on to the next
// candidate.
bool OpenForReading(platform::DosFile& file, std::string_view path) {
  return file.Open(path, platform::Access::kRead, platform::Share::kDenyWrite) == 0;
}

// Reads the record of language n (1-based) into language.record and tells whether its prompt
// file can be used: it has none, or the one it names opens.
bool TryLanguage(std::uint8_t n) {
  platform::DosFile file;
  // The start directory comes first, so a Language.Ra there takes precedence over the one in the
  // BBS's system directory.
  if (!OpenForReading(file, session.StartDir + std::string(kLanguageFileName)) &&
      !OpenForReading(file, session.BbsSystemDir + std::string(kLanguageFileName))) {
    return false;
  }
  // Whole records only: a file of three and a half records offers languages 1 to 3. n must not be
  // 0, because the seek below uses n - 1; LoadLanguage turns 0 into 1 beforehand.
  if (file.Size() / LanguageRecord::kSize < n) {
    file.Close();
    return false;
  }
  file.Seek(static_cast<std::uint64_t>(n - 1) * LanguageRecord::kSize);
  // The size check has shown that the record is there, so a short read is a disk error and ends
  // the run instead of moving on to another language.
  if (file.Read(language.record.Bytes()) < LanguageRecord::kSize) {
    platform::RunError(platform::dos_error::kDiskRead);
  }
  file.Close();
  const std::string promptFile = language.record.Get(LanguageRecord::promptFile).Str();
  // A language without a prompt file is usable: OpenPromptFile then opens nothing, the count stays
  // 0 and the built-in prompts serve.
  if (promptFile.empty()) return true;
  platform::DosFile probe;
  if (!OpenForReading(probe, promptFile)) return false;
  probe.Close();
  return true;
}

// Opens the prompt file of the chosen language and reads its prompt count.  It opened a moment
// ago, so failing now is a run-time error.
void OpenPromptFile() {
  const std::string name = language.record.Get(LanguageRecord::promptFile).Str();
  // The count stays at the 0 that CloseLanguage set, so PromptText goes straight to the built-in
  // table.
  if (name.empty()) return;
  if (const int err =
          language.promptFile.Open(name, platform::Access::kRead, platform::Share::kDenyWrite)) {
    platform::RunError(err);
  }
  std::array<std::uint8_t, 2> count{};
  if (language.promptFile.Read(count) < count.size()) {
    platform::RunError(platform::dos_error::kDiskRead);
  }
  // The file begins with the number of prompts, low byte first. The index of two-byte starts
  // follows, so the start of prompt n lies at offset 2 * n.
  language.PromptCount = static_cast<std::uint16_t>(count[0] | (count[1] << 8));
}

// Reads prompt n (1 .. PromptCount) from the file into text; false when a read fails.
bool ReadPrompt(std::uint16_t n, std::string& text) {
  platform::DosFile& file = language.promptFile;
  // A prompt ends where the next one starts, so two index entries are read in one go. The last
  // prompt has no next entry and ends at the end of the file.
  const bool last = n == language.PromptCount;
  std::array<std::uint8_t, 4> index{};
  const std::size_t indexBytes = last ? 2 : 4;
  std::size_t got = 0;
  if (file.TrySeek(2u * n) != 0) return false;
  if (file.TryRead(std::span(index).first(indexBytes), got) != 0 || got < indexBytes) return false;
  const std::int64_t start = DecodeStart(index[0], index[1]);
  std::uint64_t size = 0;
  if (last && file.TrySize(size) != 0) return false;
  const std::int64_t end = last ? static_cast<std::int64_t>(size) : DecodeStart(index[2], index[3]);
  // One byte of the entry is the colour and the rest are characters: a start of 513 and an end of
  // 520 give 6. The mask keeps the length within 0 to 255 whatever the index holds, so length + 1
  // fits the 256-byte buffer below.
  const auto length = static_cast<std::size_t>((end - start - 1) & 0xFF);

  std::array<std::uint8_t, 256> entry{};  // the colour attribute, then the characters
  if (file.TrySeek(static_cast<std::uint64_t>(start)) != 0) return false;
  if (file.TryRead(std::span(entry).first(length + 1), got) != 0 || got < length + 1) {
    return false;
  }
  const std::uint8_t colour = entry[0];
  std::string chars(reinterpret_cast<const char*>(entry.data() + 1), length);
  // Has to be looked up before the trimming below, which removes zeros and 255s from the end and
  // with them, often, the very byte that marks the entry.
  const bool marked = chars.find('\xFF') != std::string::npos;
  while (!chars.empty() && (chars.back() == '\0' || chars.back() == '\xFF')) chars.pop_back();

  // With colour 14, a plain "Select:" becomes "`A14:Select:", while a marked "Y Yes" becomes "Y
  // `A14:Yes". Colour 0 adds no code, and with ColourPrompts off the text stays bare.
  if (languageSettings.ColourPrompts && colour != 0) {
    // An entry holding a byte 255 takes its colour after the first space: the text up to
    // there (the "Y " of "Y Yes") keeps the colour that stands before the prompt.
    std::size_t at = 0;
    if (marked) {
      const std::size_t space = chars.find(' ');
      if (space != std::string::npos) at = space + 1;
    }
    chars.insert(at, "`A" + NumberText(colour) + ":");
    // The colour code can push a long prompt past 255 characters; the excess is cut from the end,
    // so the code itself survives.
    if (chars.size() > 255) chars.resize(255);
  }
  text = std::move(chars);
  return true;
}

}  // namespace

std::string_view DefaultPrompt(std::uint16_t number) {
  // lower_bound gives the first entry not below the number, which may be a later one: asking for 3
  // finds 37. Hence the test for equality; a number that is not in the table yields an empty view.
  const auto* it = std::ranges::lower_bound(kDefaultPrompts, number, {}, &DefaultPromptEntry::number);
  return it != kDefaultPrompts.end() && it->number == number ? it->text : std::string_view();
}

void LoadLanguage() {
  // A DOOR32.SYS node has no language files by nature: the built-in prompts serve it silently.
  const bool warnings = languageSettings.ShowLanguageWarnings && !session.fromDoor32;
  ExitInfoRecord& info = session.exitInfo;
  // Closes the file of an earlier call and clears the count, so each return below without an open
  // file leaves the built-in prompts in force.
  CloseLanguage();
  std::uint8_t number = info.Get(ExitInfoRecord::languageNumber);
  if (number == 0) {
    number = 1;
    info.Set(ExitInfoRecord::languageNumber, number);
  }
  bool usable = TryLanguage(number);
  if (!usable) {
    if (warnings) {
      LocalConsoleLine("Unable to use requested .RAL file. Trying language 1.");
      platform::DelayMs(1000);
    }
    usable = TryLanguage(1);
  }
  if (!usable) {
    const std::string fallback = languageSettings.FallbackLanguageFile.Str();
    if (warnings) LocalConsoleLine("Unable to use language 1. Trying " + fallback);
    // Number 0 records that no numbered language is in use. A later LoadLanguage would turn it
    // back into 1 and start again from there.
    info.Set(ExitInfoRecord::languageNumber, 0);
    language.record.Set(LanguageRecord::name, "Default");
    // The fallback name goes into the record because OpenPromptFile takes the name from there. It
    // is read back for the probe so that the test uses the name as the record holds it.
    language.record.Set(LanguageRecord::promptFile, Trim(fallback));
    const std::string name = language.record.Get(LanguageRecord::promptFile).Str();
    platform::DosFile probe;
    if (name.empty() || !OpenForReading(probe, name)) {
      if (warnings) {
        LocalConsoleLine(kNoPromptFileWarning);
        platform::DelayMs(1000);
        WriteLogLine(kNoPromptFileWarning);
      }
      // Not fatal: no file is open and the count is 0, so PromptText answers from the built-in
      // table, and with "" for numbers that the table lacks.
      return;
    }
    probe.Close();
  }
  OpenPromptFile();
}

std::string PromptText(std::uint16_t number) {
  std::string text;
  // A number the file should hold but that cannot be read gives "" and not the built-in text.
  // Numbers outside 1 to PromptCount skip the file and go on to the table.
  if (number >= 1 && number <= language.PromptCount && !ReadPrompt(number, text)) return {};
  if (text.empty()) text = DefaultPrompt(number);
  return text;
}

// The file was only read: a failed close loses nothing, and this runs on the way out, where
// a run-time error would skip handing the caller's record back.
void CloseLanguage() {
  if (language.promptFile.IsOpen()) language.promptFile.TryClose();
  // Clearing the count is what keeps PromptText away from the closed file.
  language.PromptCount = 0;
}

std::string DateInUserFormat(std::string_view date, int style) {
  // The date is expected as MM-DD-YY; anything after the eighth character is ignored.
  const std::string d(date.substr(0, 8));
  auto piece = [&d](std::size_t at, std::size_t n) {
    // substr throws when it starts beyond the end, so a date that is too short yields empty pieces
    // instead.
    return at < d.size() ? d.substr(at, n) : std::string();
  };
  const auto month = static_cast<std::uint8_t>(TextToNumber(piece(0, 2)));
  const auto day = static_cast<std::uint8_t>(TextToNumber(piece(3, 2)));
  const auto year = static_cast<std::uint8_t>(TextToNumber(piece(6, 2)));
  // The text is padded to nine characters, the width of the longest format, so columns of dates
  // stay aligned.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year > 99) return "Invalid  ";
  // Style 0 asks for the caller's own format from the record. Whatever is then still outside 1 to
  // 4 becomes 4.
  if (style == 0) style = session.exitInfo.Get(ExitInfoRecord::dateFormat);
  if (style <= 0 || style > 4) style = 4;
  switch (style) {
    // "07-04-95" gives "04-07-95 " in style 1, "07-04-95 " in style 2 and "95-07-04 " in style 3,
    // each with a blank to make nine characters.
    case 1: return piece(3, 2) + "-" + piece(0, 2) + "-" + piece(6, 2) + " ";
    case 2: return piece(0, 2) + "-" + piece(3, 2) + "-" + piece(6, 2) + " ";
    case 3: return piece(6, 2) + "-" + piece(0, 2) + "-" + piece(3, 2) + " ";
    // The month names are prompts 384 to 395, so July is 383 + 7 = 390. With the built-in names
    // "07-04-95" becomes "04-Jul-95": "04-" and "-95" bring their own dashes. A language file can
    // put its own month name there.
    default: return piece(3, 3) + PromptText(static_cast<std::uint16_t>(383 + month)) + piece(5, 3);
  }
}

}  // namespace kit
