// The caller's language: LANGUAGE.RA, the .RAL prompt file and the built-in default prompts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

void LoadLanguage();
std::string PromptText(std::uint16_t number);
void CloseLanguage();
std::string DateInUserFormat(std::string_view date, int style);

}  // namespace kit
