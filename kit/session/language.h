// The caller's language: LANGUAGE.RA, the .RAL prompt file and the built-in default prompts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/util/byte_record.h"
#include "kit/util/counted_string.h"
#include "platform/dos_file.h"

namespace kit {

// One record of LANGUAGE.RA; record k describes language k + 1.
struct LanguageRecord : ByteRecord<466> {
  static constexpr TextField<20> name{0};
  static constexpr TextField<60> promptFile{22};  // the .RAL file, used as written
  static constexpr TextField<60> textPath{144};   // first directory searched for display files
};

// Settings of the kit; the door keeps the defaults.
struct LanguageSettings {
  bool ShowLanguageWarnings = true;  // show the fallback messages and log the final warning
  bool ColourPrompts = true;         // a prompt with a colour gets the text device's colour code
  CountedString<80> FallbackLanguageFile{"ENGLISH.RAL"};
};
extern LanguageSettings& languageSettings;  // the run's (run.h)

// The language in use and its open prompt file.  PromptCount is 0 whenever no file is open.
struct LanguageState {
  LanguageRecord record;
  platform::DosFile promptFile;
  std::uint16_t PromptCount = 0;
};
extern LanguageState& language;  // the run's (run.h)

// Chooses and opens the caller's prompt file; may set the caller's language number to 1 (it
// was 0) or to 0 (no language could be used).
void LoadLanguage();

// The text of prompt `number`, from the prompt file or else the built-in default; empty when
// neither has one, and empty after a failed read of the file.
std::string PromptText(std::uint16_t number);

// The built-in English text of a prompt; empty for a number without one.
std::string_view DefaultPrompt(std::uint16_t number);

void CloseLanguage();

// A date "MM-DD-YY" in date style 1 to 4 (0: the caller's own style).
std::string DateInUserFormat(std::string_view date, int style);

}  // namespace kit
