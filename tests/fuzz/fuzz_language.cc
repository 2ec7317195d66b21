// LANGUAGE.RA and the .RAL prompt file (two pieces of one input; the first byte is the
// caller's language).  Every record's prompt file is made to name the memory directory's one,
// so that no input can send the reader to another file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto pieces = fuzzing::Pieces(data + 1, size - 1, 2);
  std::string languages(pieces[0]);
  const std::string ral = fuzzing::Dir() / "PROMPTS.RAL";
  for (std::size_t at = 0; at + kit::LanguageRecord::kSize <= languages.size();
       at += kit::LanguageRecord::kSize) {
    if (languages[at + 22] == 0) continue;  // a language without prompt file stays one
    languages[at + 22] = static_cast<char>(ral.size());
    languages.replace(at + 23, ral.size(), ral);
  }
  fuzzing::FreshSession();
  kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber, data[0]);
  kit::languageSettings = kit::LanguageSettings{};
  kit::languageSettings.ShowLanguageWarnings = false;  // they pause for a second
  kit::languageSettings.FallbackLanguageFile = kit::CountedString<80>(ral);
  fuzzing::Dir().Put("LANGUAGE.RA", languages);
  fuzzing::Dir().Put("PROMPTS.RAL", pieces[1]);
  fuzzing::ToItsEnd([] {
    kit::LoadLanguage();
    const unsigned last = kit::language.PromptCount < 600 ? kit::language.PromptCount + 2u : 600u;
    for (unsigned n = 0; n <= last; ++n) (void)kit::PromptText(static_cast<std::uint16_t>(n));
  });
  kit::CloseLanguage();
  return 0;
}
