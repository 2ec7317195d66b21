// The echo area's texts from outside: the sysop's area file, the wall's kludge line, the
// refusal list, and a tossed message's text and kludges as the wall takes them.  What the wall
// takes must fit the wall: cleaned texts within their fields' lengths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/echo_area.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = fuzzing::Pieces(data, size, 4);
  (void)door::ParseEchoArea(pieces[0]);
  if (const auto k = door::ParseWallKludge(pieces[1]); k && (k->screen < 1 || k->screen > door::kScreens)) {
    std::abort();
  }
  door::jam::Message m;
  m.fields = {{door::jam::kSenderName, std::string(pieces[3].substr(0, 40))},
              {door::jam::kMsgId, "21:1/101 00000001"},
              {door::jam::kKludge, std::string(pieces[1])}};
  m.text = std::string(pieces[2]);
  if (const auto in = door::NetworkMessageOf(m)) {
    if (in->screen.header.Str().size() > 65 || in->screen.author.Str().size() > 35) std::abort();
    for (const auto& line : in->screen.lines) {
      if (line.Str().size() > 60) std::abort();
      for (const char c : line.Str()) {
        if (static_cast<unsigned char>(c) < 32) std::abort();
      }
    }
    (void)door::IsRefused(in->from, pieces[3]);
  }
  return 0;
}
