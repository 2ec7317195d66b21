// Builders of the BBS's language files for the tests, written from the file layouts and not
// from the kit's records: LANGUAGE.RA records and .RAL prompt files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testfiles {

inline void PutWord(std::string& b, std::size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void PutText(std::string& b, std::size_t at, const std::string& text) {
  b[at] = static_cast<char>(text.size());
  b.replace(at + 1, text.size(), text);
}

struct Language {
  std::string name;
  std::string promptFile;
  std::string textPath;
};

// Records of 466 bytes: the name at 0, the prompt file at 22, the text path at 144.
inline std::string LanguageRaBytes(const std::vector<Language>& languages) {
  std::string bytes;
  for (const Language& l : languages) {
    std::string record(466, '\0');
    PutText(record, 0, l.name);
    PutText(record, 22, l.promptFile);
    PutText(record, 144, l.textPath);
    bytes += record;
  }
  return bytes;
}

struct Prompt {
  std::uint8_t colour;
  std::string chars;
};

// A .RAL file: the prompt count, an encoded start per prompt (position p is stored as
// p + p / 255, which reads back as v - v / 256), then `gap` zero bytes and the entries in
// number order, each its colour byte and its characters.  Numbers up to the highest one that
// have no prompt get an entry of colour 0 without characters.
inline std::string RalBytes(const std::map<std::uint16_t, Prompt>& prompts, std::size_t gap = 0) {
  const unsigned count = prompts.empty() ? 0 : prompts.rbegin()->first;
  std::string bytes(2 + 2 * count + gap, '\0');
  PutWord(bytes, 0, count);
  for (unsigned n = 1; n <= count; ++n) {
    const std::size_t p = bytes.size();
    PutWord(bytes, 2 * n, static_cast<unsigned>(p + p / 255));
    const auto it = prompts.find(static_cast<std::uint16_t>(n));
    const Prompt prompt = it == prompts.end() ? Prompt{0, ""} : it->second;
    bytes += static_cast<char>(prompt.colour);
    bytes += prompt.chars;
  }
  return bytes;
}

}  // namespace testfiles
