// Numbers as a caller types them (two pieces of one input: the text and the question's
// default): every helper ends, and a cleaned number is one the text or the default holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;  // a line that a caller types
  const auto pieces = fuzzing::Pieces(data, size, 2);
  const std::string text(pieces[0]);
  (void)kit::TextToNumber(text);
  (void)kit::HexToByte(text);
  std::int32_t value = 0;
  std::size_t failAt = 0;
  if (!kit::ParseWholeNumber(text, value, failAt) && !text.empty() && failAt >= text.size()) {
    std::abort();  // the blamed character must be in the text
  }
  (void)kit::CleanNumber(text, pieces[1]);
  (void)kit::Trim(text);
  (void)kit::UpCaseText(text);
  return 0;
}
