// Placeholder until the prompt files arrive: no prompts.
#include "kit/session/language.h"

namespace kit {
void LoadLanguage() {}
std::string PromptText(std::uint16_t) { return {}; }
void CloseLanguage() {}
std::string DateInUserFormat(std::string_view date, int) { return std::string(date.substr(0, 8)); }
}  // namespace kit
