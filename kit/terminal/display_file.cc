// Display files: the search for the best form of a named file for the caller's terminal, the
// walk through it (page by page with the "more" prompt when asked), and the stop keys.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/host.h"

namespace kit {
namespace {

constexpr std::size_t kChunk = 128;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::uint16_t kMorePrompt = 68;

enum class Dir { kText, kProgram, kCurrent, kConfigText, kNameOnly };
enum class When { kAlways, kRip, kAvatar, kAnsi, kPlainOrNotFound, kNotFound };

struct SearchStep {
  Dir dir;
  const char* extension;
  When when;
};

// Each attempt that is made replaces the outcome of the one before.
constexpr std::array<SearchStep, 18> kSearch{{
    {Dir::kText, ".RDU", When::kAlways},
    {Dir::kText, ".RIP", When::kRip},
    {Dir::kText, ".AVT", When::kAvatar},
    {Dir::kText, ".ANS", When::kAnsi},
    {Dir::kText, ".ASC", When::kPlainOrNotFound},
    {Dir::kProgram, ".RDU", When::kNotFound},
    {Dir::kProgram, ".AVT", When::kAvatar},
    {Dir::kProgram, ".ANS", When::kAnsi},
    {Dir::kProgram, ".ASC", When::kNotFound},
    {Dir::kCurrent, ".RDU", When::kNotFound},
    {Dir::kCurrent, ".AVT", When::kAvatar},
    {Dir::kCurrent, ".ANS", When::kAnsi},
    {Dir::kCurrent, ".ASC", When::kNotFound},
    {Dir::kConfigText, ".RDU", When::kNotFound},
    {Dir::kConfigText, ".AVT", When::kAvatar},
    {Dir::kConfigText, ".ANS", When::kAnsi},
    {Dir::kConfigText, ".ASC", When::kNotFound},
    {Dir::kNameOnly, "", When::kNotFound},
}};

bool AttemptMade(When when, bool found) {
  const bool avatar = session.AvatarEnabled;
  const bool ansi = session.AnsiEnabled;
  switch (when) {
    case When::kAlways: return true;
    case When::kRip: return session.exitInfo.Get(ExitInfoRecord::ripMode);
    case When::kAvatar: return avatar && !found;
    case When::kAnsi: return ansi && !found;
    case When::kPlainOrNotFound: return (!ansi && !avatar) || !found;
    case When::kNotFound: return !found;
  }
  return false;
}

std::string DirectoryOf(Dir dir) {
  switch (dir) {
    case Dir::kText: return WithBackslash(language.record.Get(LanguageRecord::textPath).View());
    case Dir::kProgram: return session.ProgramDir;
    case Dir::kConfigText: return WithBackslash(session.config.Get(ConfigRecord::textDir).View());
    case Dir::kCurrent:
    case Dir::kNameOnly: return {};
  }
  return {};
}

std::vector<std::string>& lookedFor = theRun.displayFilesLookedFor;

// Display files shown before, kept with their identity as it was when they were read: a menu
// drawn again after every save is looked at (one look at its name) rather than opened, locked
// and read again.  Only a small regular file that had settled for two seconds is kept, and it
// serves only while its name, no link, still shows that very state of it.
using KeptDisplay = Run::KeptDisplay;
constexpr std::size_t kMostKept = 8;
constexpr int kSettledSeconds = 2;
std::vector<KeptDisplay>& keptDisplays = theRun.keptDisplays;

const KeptDisplay* KeptFor(const std::string& hostPath) {
  const std::optional<platform::FileIdentity> now = platform::RegularFileIdentity(hostPath);
  if (!now) return nullptr;
  for (const KeptDisplay& kept : keptDisplays) {
    if (kept.path == hostPath && kept.identity == *now) return &kept;
  }
  return nullptr;
}

// Keeps a file read whole in one block, when it has settled.
void Keep(const std::string& hostPath, const platform::DosFile& file, std::span<const std::uint8_t> bytes) {
  const std::optional<platform::FileIdentity> id = platform::OpenFileIdentity(file.Descriptor());
  if (!id || id->size != bytes.size() || !platform::SettledFor(*id, kSettledSeconds)) return;
  std::erase_if(keptDisplays, [&](const KeptDisplay& k) { return k.path == hostPath; });
  if (keptDisplays.size() >= kMostKept) keptDisplays.erase(keptDisplays.begin());
  keptDisplays.push_back({hostPath, *id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

// Opens one candidate, or finds it kept as it still is.  The open never waits: a FIFO or a
// device put in a display file's place would hold the door (and any lock it holds) until
// someone wrote to it.  Such a file is not shown, and the log says why.
bool OpenDisplayCandidate(const std::string& path, platform::DosFile& file, const KeptDisplay*& kept) {
  if (file.IsOpen()) file.Close();
  lookedFor.push_back(platform::ExpandPath(platform::HostPath(path)));
  kept = KeptFor(lookedFor.back());
  if (kept != nullptr) return true;
  bool notRegular = false;
  if (file.OpenRegularForReading(path, platform::Share::kDenyWrite, &notRegular) == 0) return true;
  if (notRegular) WriteLogLine("Display file " + lookedFor.back() + " is not a regular file; not shown");
  return false;
}

// One directory of a search, listed once for all the names looked for in it.
struct Listing {
  std::string dir;   // as the search names it, "" for the current directory
  bool listed = false;
  std::string hostDir;  // its host path with a trailing slash ("" for the current directory)
  std::vector<std::string> names;
};

Listing ListDirectory(const std::string& dir) {
  Listing listing;
  listing.dir = dir;
  if (!dir.empty()) {
    listing.hostDir = platform::HostPath(dir);
    if (!listing.hostDir.ends_with('/')) listing.hostDir += '/';
  }
  std::optional<std::vector<std::string>> names = platform::ListDirectory(listing.hostDir);
  if (!names) return listing;
  listing.listed = true;
  listing.names = std::move(*names);
  return listing;
}

// The path to open for name in the listed directory: its entry as spelled there, the one of the
// same letters first; nullopt when there is none.  A directory that cannot be listed leaves the
// name to the open.
std::optional<std::string> PathInListing(const Listing& listing, const std::string& name) {
  if (!listing.listed) return listing.dir + name;
  const std::string wanted = UpCaseText(name);
  const std::string* match = nullptr;
  for (const std::string& entry : listing.names) {
    if (entry == name) return listing.hostDir + entry;
    if (match == nullptr && entry.size() == name.size() && UpCaseText(entry) == wanted) match = &entry;
  }
  if (match == nullptr) return std::nullopt;
  return listing.hostDir + *match;
}

// Opens the best form of name (or finds it kept); false when none was found.  Each directory
// is listed once.
bool OpenBestForm(std::string_view name, platform::DosFile& file, const KeptDisplay*& kept) {
  auto attempt = [&file, &kept](const std::string& path) { return OpenDisplayCandidate(path, file, kept); };
  // A name that the listing does not hold is not opened, but it was looked for all the same.
  auto notListed = [&file, &kept](const Listing& listing, const std::string& wanted) {
    if (file.IsOpen()) file.Close();
    kept = nullptr;
    lookedFor.push_back(platform::ExpandPath(listing.hostDir + wanted));  // "" is the current directory
    return false;
  };
  if (name.find_first_of("\\/.") != std::string_view::npos) return attempt(std::string(name));
  std::vector<Listing> listings;
  auto listingOf = [&listings](const std::string& dir) -> const Listing& {
    for (const Listing& listing : listings) {
      if (listing.dir == dir) return listing;
    }
    return listings.emplace_back(ListDirectory(dir));
  };
  bool found = false;
  for (const SearchStep& step : kSearch) {
    if (!AttemptMade(step.when, found)) continue;
    const Listing& listing = listingOf(DirectoryOf(step.dir));
    const std::string wanted = std::string(name) + step.extension;
    const std::optional<std::string> path = PathInListing(listing, wanted);
    found = path ? attempt(*path) : notListed(listing, wanted);
  }
  return found;
}

// The walk of a paged display: how far the screen has filled since the last prompt.
struct Page {
  int lines = 1;
  int column = 1;
  int length;  // the caller's screen length
};

// How many bytes of chunk fit before the page is full; counts them into page.
std::size_t WalkPage(std::string_view chunk, Page& page) {
  std::size_t n = 0;
  while (n < chunk.size() && page.lines < page.length) {
    const auto b = static_cast<std::uint8_t>(chunk[n++]);
    if (page.column == 80) {
      ++page.lines;
      page.column = 0;
      continue;
    }
    switch (b) {
      case 7: break;
      case 8:
        if (page.column > 1) --page.column;
        break;
      case 10: ++page.lines; break;
      case 12: page.lines = page.column = 0; break;
      case 13: page.column = 1; break;
      default: ++page.column; break;
    }
  }
  return n;
}

enum class MoreAnswer { kContinue, kStop, kNonStop };

// The "more" prompt: keys 1 to 3 of the prompt text are continue, stop and non-stop; the text
// shown starts at its fifth character.
MoreAnswer AskMore(const std::string& prompt) {
  const std::uint8_t attribute = LocalAttribute();
  StandardWrite("`A7:" + prompt.substr(4));
  MoreAnswer answer;
  for (;;) {
    const std::uint8_t key = ReadKeyWait();
    if (key == 0) {
      ReadKeyWait();
      continue;
    }
    const char c = UpCaseChar(static_cast<char>(key));
    if (c == prompt[0] || key == kEnter) {
      answer = MoreAnswer::kContinue;
    } else if (c == prompt[1]) {
      answer = MoreAnswer::kStop;
    } else if (c == prompt[2]) {
      answer = MoreAnswer::kNonStop;
    } else {
      continue;
    }
    break;
  }
  StandardWrite("`A" + NumberText(attribute) + ":");
  std::string erase;
  for (std::size_t i = 4; i < prompt.size(); ++i) erase += "\b \b";
  StandardWrite(erase);
  return answer;
}

std::string MorePromptText() {
  std::string prompt = PromptText(kMorePrompt);
  // A prompt file's text too short to hold the three keys and a blank gives the built-in one.
  if (prompt.size() < 4) prompt = std::string(DefaultPrompt(kMorePrompt));
  return prompt;
}

void EndTopLevelDisplay() {
  SetStopKeys("");
  keyboard.OnlyEarlyCallerBytes = true;
  FlushKeysFromBeforeOutputLeft();
  keyboard.OnlyEarlyCallerBytes = false;
  lineInput.DisplayActive = false;
}

// A display file may name itself, or another that names it, through the file code: past this
// depth a further display finds nothing, so such a loop ends instead of using up the stack.
constexpr int kDeepestDisplay = 8;

struct DepthCount {
  DepthCount() { ++lineInput.displayDepth; }
  ~DepthCount() { --lineInput.displayDepth; }
  DepthCount(const DepthCount&) = delete;
  DepthCount& operator=(const DepthCount&) = delete;
};

}  // namespace

const std::vector<std::string>& DisplayFilesLookedFor() { return lookedFor; }

std::uint8_t DisplayFile(std::string_view name, std::string_view stopKeys, bool paged) {
  if (lineInput.displayDepth >= kDeepestDisplay) return kDisplayNotFound;
  const DepthCount depth;
  const bool nested = lineInput.DisplayActive;
  lineInput.DisplayActive = true;
  if (!nested) lineInput.displayPaged = paged;
  if (!nested) lookedFor.clear();
  platform::DosFile file;
  const KeptDisplay* kept = nullptr;
  if (!OpenBestForm(name, file, kept)) {
    lineInput.DisplayActive = nested;
    return kDisplayNotFound;
  }
  const std::string shownPath = lookedFor.back();  // the last candidate tried is the one found
  const std::string prompt = MorePromptText();
  if (!nested) SetStopKeys(stopKeys);

  // A screen of fewer than two lines leaves no room for a page: such a display is not paged.
  Page page{1, 1, session.exitInfo.Get(ExitInfoRecord::screenLength)};
  if (page.length < 2) paged = false;
  // The file is read in large blocks and handed on in chunks of 128 bytes.
  std::vector<std::uint8_t> block(kReadBlock);
  std::string_view unread;  // of the block
  std::string_view chunk;
  bool atEnd = false;
  bool firstBlock = true;
  for (;;) {
    if (chunk.empty() && unread.empty() && !atEnd && kept != nullptr) {
      // Copied out: a display nested in this one may keep another file in its place.
      const std::size_t got = kept->bytes.size();
      std::copy(kept->bytes.begin(), kept->bytes.end(), block.begin());
      kept = nullptr;
      unread = std::string_view(reinterpret_cast<const char*>(block.data()), got);
      atEnd = true;
    } else if (chunk.empty() && unread.empty() && !atEnd) {
      const std::size_t got = file.Read(block);
      atEnd = got < block.size();
      unread = std::string_view(reinterpret_cast<const char*>(block.data()), got);
      if (firstBlock && atEnd) Keep(shownPath, file, std::span(block.data(), got));
      firstBlock = false;
    }
    if (chunk.empty()) {
      chunk = unread.substr(0, kChunk);
      unread.remove_prefix(chunk.size());
    }
    if ((atEnd && chunk.empty()) || (!stopKeys.empty() && StopKeyPressed())) break;
    if (!paged) {
      StandardWrite(chunk);
      chunk = {};
      continue;
    }
    const std::size_t n = WalkPage(chunk, page);
    StandardWrite(chunk.substr(0, n));
    chunk.remove_prefix(n);
    if (page.lines != page.length) continue;
    switch (AskMore(prompt)) {
      case MoreAnswer::kContinue: page.lines = 1; break;
      case MoreAnswer::kNonStop: paged = false; break;
      case MoreAnswer::kStop:
        if (file.IsOpen()) file.Close();
        if (!nested) EndTopLevelDisplay();
        return kDisplayStopped;
    }
  }
  if (file.IsOpen()) file.Close();
  if (nested) return kDisplayShown;

  // From here on, a caller's key that comes after the display's last byte has left is the
  // next key wait's: it neither ends the display nor goes with it.
  keyboard.OnlyEarlyCallerBytes = true;
  std::uint8_t result = kDisplayShown;
  if (!stopKeys.empty() && StopKeyPressed()) result = static_cast<std::uint8_t>(WaitStopKey());
  // The rest of the file reaches the caller before the display counts as done.
  for (OutputDrain drain; drain.Pending(); drain.Wait()) {
    if (!stopKeys.empty() && StopKeyPressed()) break;
    KeyAvailable();
  }
  if (StopKeyPressed()) result = static_cast<std::uint8_t>(WaitStopKey());
  EndTopLevelDisplay();
  return result;
}

}  // namespace kit
