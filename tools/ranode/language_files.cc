// ranode language: LANGUAGE.RA, LIMITS.RA, PAGESTAT.RA and .RAL prompt files.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/limits_paging.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "tools/ranode/commands.h"

namespace ranode {
namespace {

constexpr char kUsage[] =
    "usage: ranode language COMMAND ...\n"
    "  make-languages FILE NAME,RALFILE[,TEXTDIR] ...\n"
    "      write a LANGUAGE.RA: one record per argument, language 1 first; an empty RALFILE\n"
    "      makes a language without prompt file\n"
    "  list-languages FILE\n"
    "      list the records of a LANGUAGE.RA: number, name, prompt file, text directory\n"
    "  make-limits FILE LEVEL:MINUTES[:DOWNLOAD] ...\n"
    "      write a LIMITS.RA, one record per argument; DOWNLOAD is one limit in KB for every\n"
    "      speed, or 12 limits joined by \",\" for 300, 1200, 2400, 4800, 7200, 9600, 12000,\n"
    "      14400, 16800 and 19200 bps, any other speed, and a local session\n"
    "  paging DIR [MODE]\n"
    "      write PAGESTAT.RA in DIR holding MODE (1 by the paging hours, 2 off, 3 on), or\n"
    "      without MODE print the mode that the door reads from it\n"
    "  build-ral LIST OUT.RAL\n"
    "      build a prompt file from a text list of prompts, one a line:\n"
    "        NUMBER COLOUR TEXT\n"
    "      NUMBER 1 to 65535, COLOUR the text attribute 0 to 255 (0: no colour of its own),\n"
    "      each followed by one space; TEXT runs to the end of the line, at most 255 bytes.\n"
    "      In TEXT, \\xHH is the byte HH and \\\\ a backslash (write a trailing space as \\x20).\n"
    "      Blank lines and lines starting with # are skipped.  Numbers up to the highest\n"
    "      one that are not listed get an empty entry: the door shows its default for them.\n"
    "  list-ral FILE.RAL\n"
    "      list the prompts of a prompt file as the door reads them, in the form that\n"
    "      build-ral takes; unreadable entries are listed as # comments (exit code 1)\n";

int Usage(std::FILE* out = stderr, int exitCode = 2) {
  std::fputs(kUsage, out);
  return exitCode;
}

// Returns 1, for work that failed or an argument with bad contents; Usage returns 2, for a wrong
// command or number of arguments.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ranode language: %s\n", message.c_str());
  return 1;
}

// The chain stops at the first step that fails. Closing is part of it, so an error that shows only
// then still counts as a failed write.
bool WriteBytes(const std::string& path, std::string_view bytes) {
  platform::DosFile file;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return file.Create(path) == 0 && file.TryWrite({data, bytes.size()}) == 0 && file.TryClose() == 0;
}

// nullopt means the file could not be opened or read; an empty file gives an empty string. The
// loop ends at the first read that succeeds with 0 bytes.
std::optional<std::string> ReadBytes(const std::string& path) {
  platform::DosFile file;
  if (file.Open(path, platform::Access::kRead, platform::Share::kDenyNone) != 0) return std::nullopt;
  std::string bytes;
  std::uint8_t chunk[4096];
  for (;;) {
    std::size_t got = 0;
    if (file.TryRead(chunk, got) != 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(chunk), got);
  }
  file.TryClose();
  return bytes;
}

// Keeps empty parts, so there is always one part more than there are separators: "English,," gives
// "English", "" and "", and an empty text gives one empty part. MakeLanguages needs this to accept
// an empty RALFILE.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A whole unsigned decimal number up to `max`.
std::optional<unsigned> Number(std::string_view text, unsigned max) {
  // Six digits reach at most 999999, so the sum below cannot overflow before it is compared with
  // max. Leading zeros count too: "0000001" is refused.
  if (text.empty() || text.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Reads a 16-bit word, low byte first: bytes 34 12 in hexadecimal give 0x1234. The casts keep
// bytes from 0x80 up from turning negative. The caller must know that at + 1 lies within bytes.
unsigned Word(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Collects all records in memory and writes once at the end, so a bad argument leaves an existing
// file alone. The order of the arguments decides the language numbers.
int MakeLanguages(const Args& args) {
  if (args.size() < 2) return Usage();
  std::string bytes;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::vector<std::string> parts = Split(args[i], ',');
    if (parts.size() < 2 || parts.size() > 3) return Fail("not NAME,RALFILE[,TEXTDIR]: " + args[i]);
    kit::LanguageRecord record;
    record.Set(kit::LanguageRecord::name, parts[0]);
    record.Set(kit::LanguageRecord::promptFile, parts[1]);
    if (parts.size() == 3) record.Set(kit::LanguageRecord::textPath, parts[2]);
    bytes.append(reinterpret_cast<const char*>(record.Bytes().data()), record.kSize);
  }
  return WriteBytes(args[0], bytes) ? 0 : Fail("cannot write " + args[0]);
}

int ListLanguages(const Args& args) {
  if (args.size() != 1) return Usage();
  const std::optional<std::string> bytes = ReadBytes(args[0]);
  if (!bytes) return Fail("cannot read " + args[0]);
  // Only whole records are listed; a remainder gets a comment line after them and does not change
  // the exit code.
  const std::size_t count = bytes->size() / kit::LanguageRecord::kSize;
  for (std::size_t n = 0; n < count; ++n) {
    kit::LanguageRecord record;
    std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(n * record.kSize), record.kSize,
                record.Bytes().begin());
    // Numbers start at 1, and the rest of the line has the form that make-languages takes as an
    // argument.
    std::printf("%zu %s,%s,%s\n", n + 1, record.Get(kit::LanguageRecord::name).Str().c_str(),
                record.Get(kit::LanguageRecord::promptFile).Str().c_str(),
                record.Get(kit::LanguageRecord::textPath).Str().c_str());
  }
  if (bytes->size() % kit::LanguageRecord::kSize != 0) {
    std::printf("# %zu bytes after the last whole record\n", bytes->size() % kit::LanguageRecord::kSize);
  }
  return 0;
}

// Like MakeLanguages, checks every argument before it writes. The records keep the order of the
// arguments and are not sorted by level.
int MakeLimits(const Args& args) {
  if (args.size() < 2) return Usage();
  std::string bytes;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::vector<std::string> parts = Split(args[i], ':');
    if (parts.size() < 2 || parts.size() > 3) return Fail("not LEVEL:MINUTES[:DOWNLOAD]: " + args[i]);
    const std::optional<unsigned> level = Number(parts[0], 65535);
    const std::optional<unsigned> minutes = Number(parts[1], 65535);
    if (!level || !minutes) return Fail("not a number from 0 to 65535 in " + args[i]);
    kit::LimitsRecord record;
    record.Set(kit::LimitsRecord::securityLevel, static_cast<std::uint16_t>(*level));
    record.Set(kit::LimitsRecord::timeLimit, static_cast<std::uint16_t>(*minutes));
    if (parts.size() == 3) {
      const std::vector<std::string> limits = Split(parts[2], ',');
      // Either one limit for all fields or exactly one per field; any other number of them would
      // leave unclear which speed each belongs to.
      if (limits.size() != 1 && limits.size() != kit::LimitsRecord::kDownloadFields) {
        return Fail("give 1 or 12 download limits in " + args[i]);
      }
      for (std::size_t field = 0; field < kit::LimitsRecord::kDownloadFields; ++field) {
        // A single limit is read from index 0 for every field, so "100:60:500" puts 500 in all 12;
        // a full list is read field by field.
        const std::optional<unsigned> limit = Number(limits[limits.size() == 1 ? 0 : field], 65535);
        if (!limit) return Fail("not a number from 0 to 65535 in " + args[i]);
        record.Set(kit::LimitsRecord::DownloadLimit(field), static_cast<std::uint16_t>(*limit));
      }
    }
    bytes.append(reinterpret_cast<const char*>(record.Bytes().data()), record.kSize);
  }
  return WriteBytes(args[0], bytes) ? 0 : Fail("cannot write " + args[0]);
}

int Paging(const Args& args) {
  if (args.empty() || args.size() > 2) return Usage();
  // ReadPagingMode takes no argument, so the directory has to be in the shared session before it
  // is called. The path for writing is built from the same field.
  kit::session.BbsSystemDir = kit::WithBackslash(args[0]);
  if (args.size() == 1) {
    std::printf("%u\n", unsigned{kit::ReadPagingMode()});
    return 0;
  }
  const std::optional<unsigned> mode = Number(args[1], 255);
  if (!mode) return Fail("not a paging mode: " + args[1]);
  const std::string path = kit::session.BbsSystemDir + "PageStat.RA";
  // The mode is stored as decimal text with a DOS line end: mode 2 makes the three bytes "2", CR
  // and LF.
  return WriteBytes(path, std::to_string(*mode) + "\r\n") ? 0 : Fail("cannot write " + path);
}

// The text of a list line with its escapes resolved; nullopt for a bad escape.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end, or before anything but a backslash or x, stands for itself: \q
    // stays \q.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
    } else if (text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i + 1] == 'x') {
      // Both digits must be there: "\x41" has index 3 and gives "A", while "\x4" ends too early
      // and is refused.
      if (i + 3 >= text.size()) return std::nullopt;
      const std::string hex(text.substr(i + 2, 2));
      // Tested by hand because strtoul would also take a sign or a leading space, or stop after
      // one good digit.
      if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
        return std::nullopt;
      }
      out += static_cast<char>(std::strtoul(hex.c_str(), nullptr, 16));
      // Together with the loop's own step this passes the four characters of \xHH.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The reverse of Unescape: what it returns is plain printable ASCII that build-ral turns back into
// the same bytes. A space at the end is written as \x20 so that it stays visible and survives
// editing.
std::string Escape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool trailingSpace = c == ' ' && i + 1 == text.size();
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c > 126 || trailingSpace) {
      // Room for the backslash, the x, two digits and the closing zero; c is unsigned, so there
      // are never more than two digits.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A prompt as parsed from the list. The default, colour 0 and no text, is also the entry that
// BuildRal writes for a number not listed.
struct ListedPrompt {
  std::uint8_t colour = 0;
  std::string chars;
};

// Reads the whole list into a map first, because the index in front of the entries needs the
// highest number, and the map gives it as its last key. The output is written only when every line
// was good.
int BuildRal(const Args& args) {
  if (args.size() != 2) return Usage();
  platform::TextReader list;
  if (list.Open(args[0]) != 0) return Fail("cannot read " + args[0]);
  std::map<unsigned, ListedPrompt> prompts;
  int lineNumber = 0;
  while (const std::optional<std::string> line = list.ReadLine()) {
    ++lineNumber;
    const std::string where = args[0] + ":" + std::to_string(lineNumber) + ": ";
    if (line->empty() || (*line)[0] == '#') continue;
    // In "12 7 Hello" the spaces are at 2 and 4, giving number 12, colour 7 and the text "Hello".
    // "12 7" alone is a prompt with colour and no text, while "12" alone is refused for want of a
    // colour.
    const std::size_t afterNumber = line->find(' ');
    const std::size_t afterColour =
        afterNumber == std::string::npos ? std::string::npos : line->find(' ', afterNumber + 1);
    const std::optional<unsigned> number = Number(line->substr(0, afterNumber), 65535);
    const std::optional<unsigned> colour =
        afterNumber == std::string::npos
            ? std::nullopt
            : Number(line->substr(afterNumber + 1, afterColour == std::string::npos
                                                       ? std::string::npos
                                                       : afterColour - afterNumber - 1),
                     255);
    // Number 0 is refused because word 0 of the file holds the count, so prompt n can have its
    // start in word n.
    if (!number || *number == 0 || !colour) return Fail(where + "not NUMBER COLOUR TEXT");
    const std::optional<std::string> text =
        Unescape(afterColour == std::string::npos ? std::string() : line->substr(afterColour + 1));
    if (!text) return Fail(where + "a \\x needs two hexadecimal digits");
    // Measured after the escapes are resolved, so \x41 counts as one byte. ListRal works out a
    // length in 8 bits, which cannot hold more than 255.
    if (text->size() > 255) return Fail(where + "more than 255 bytes of text");
    if (prompts.count(*number) != 0) return Fail(where + "prompt " + std::to_string(*number) + " again");
    prompts[*number] = {static_cast<std::uint8_t>(*colour), *text};
  }
  list.Close();

  // The count, a stored start per prompt, then the entries in number order.  A position p is
  // stored as p + p / 255, which the door reads back as v - v / 256.
  const unsigned count = prompts.empty() ? 0 : prompts.rbegin()->first;
  // Reserves the count and the index as zeros, and the entries are appended behind them. With 3
  // prompts this is 8 bytes, so the first entry starts at position 8.
  std::string bytes(2 + 2 * static_cast<std::size_t>(count), '\0');
  auto putWord = [&bytes](std::size_t at, unsigned v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
  };
  putWord(0, count);
  for (unsigned n = 1; n <= count; ++n) {
    const std::size_t position = bytes.size();
    // Position 254 is stored as 254, 255 as 256 and 510 as 512, so a stored low byte is never 255.
    // The last position that fits is 65279, stored as 65534; the next would need 65536.
    const std::size_t stored = position + position / 255;
    if (stored > 65535) return Fail("the prompts do not fit: a prompt file holds about 64 KB");
    putWord(2 * n, static_cast<unsigned>(stored));
    const auto it = prompts.find(n);
    const ListedPrompt prompt = it == prompts.end() ? ListedPrompt{} : it->second;
    // No length is written: an entry is its colour byte and its text, and it ends where the next
    // one starts or the file ends.
    bytes += static_cast<char>(prompt.colour);
    bytes += prompt.chars;
  }
  return WriteBytes(args[1], bytes) ? 0 : Fail("cannot write " + args[1]);
}

// Goes on after a bad entry, so one damaged prompt does not hide the others; the exit code 1
// remembers it. The comment lines it prints are ones that build-ral skips.
int ListRal(const Args& args) {
  if (args.size() != 1) return Usage();
  const std::optional<std::string> bytes = ReadBytes(args[0]);
  if (!bytes) return Fail("cannot read " + args[0]);
  if (bytes->size() < 2) return Fail(args[0] + " has no prompt count");
  const unsigned count = Word(*bytes, 0);
  std::printf("# %u prompts\n", count);
  int status = 0;
  // Undoes the stored form: 256 becomes 255 and 512 becomes 510.
  auto decode = [](unsigned v) { return v - v / 256; };
  for (unsigned n = 1; n <= count; ++n) {
    // A prompt needs its own index word and, unless it is the last, the next one too. With 3
    // prompts, prompt 1 needs the first 6 bytes and prompt 3 needs 8.
    const std::size_t indexEnd = 2 * static_cast<std::size_t>(n) + (n == count ? 2 : 4);
    if (indexEnd > bytes->size()) {
      std::printf("# %u: the index ends before this prompt\n", n);
      status = 1;
      continue;
    }
    const std::size_t start = decode(Word(*bytes, 2 * n));
    const std::size_t end = n == count ? bytes->size() : decode(Word(*bytes, 2 * n + 2));
    // The 1 taken off is the colour byte: start 8 and end 14 give 5 bytes of text. The mask keeps
    // the result from 0 to 255 even when end is not beyond start and the unsigned subtraction
    // wraps.
    const std::size_t length = (end - start - 1) & 0xFF;
    // Passing this test also means that start itself lies within the file, which the read of the
    // colour byte below relies on.
    if (start + 1 + length > bytes->size()) {
      std::printf("# %u: the entry runs beyond the end of the file\n", n);
      status = 1;
      continue;
    }
    const auto colour = static_cast<unsigned char>((*bytes)[start]);
    const std::string chars = bytes->substr(start + 1, length);
    if (colour == 0 && chars.empty()) continue;  // what build-ral makes of an unlisted number
    std::printf("%u %u %s\n", n, unsigned{colour}, Escape(chars).c_str());
  }
  return status;
}

}  // namespace

// Help is looked for first, among all arguments. The command word is then taken off, so args[0] in
// each handler is its file or directory.
int LanguageFiles(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return Usage(stdout, 0);
  }
  if (args.empty()) return Usage();
  const Args rest(args.begin() + 1, args.end());
  const std::string& command = args[0];
  if (command == "make-languages") return MakeLanguages(rest);
  if (command == "list-languages") return ListLanguages(rest);
  if (command == "make-limits") return MakeLimits(rest);
  if (command == "paging") return Paging(rest);
  if (command == "build-ral") return BuildRal(rest);
  if (command == "list-ral") return ListRal(rest);
  std::fprintf(stderr, "ranode language: unknown command %s\n", command.c_str());
  return Usage();
}

}  // namespace ranode
