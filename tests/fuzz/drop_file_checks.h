// What every drop file's decoding promises, whatever the bytes: a message for a file that does
// not decode, and fields inside their ranges for one that does.
#pragma once

#include <cstdlib>

#include "kit/session/drop_file.h"

namespace fuzzing {

inline void CheckDropFileParse(const kit::DropFileParse& parsed) {
  if (!parsed.ok) {
    if (parsed.error.empty()) std::abort();
    return;
  }
  const kit::DropFileCaller& c = parsed.caller;
  using kit::CallerLine;
  const bool handed = c.line == CallerLine::kSocket || c.line == CallerLine::kHandle;
  if (c.name.empty() || c.name.size() > 35 || c.handle.size() > 35 || c.location.size() > 25 ||
      c.node < 1 || c.comPort < 1 || c.baudRate < 0 || c.columns < 0 || c.rows < 0 ||
      c.userRecordNumber < 0 || (handed && c.descriptor < 0) || (c.avatar && !c.ansi)) {
    std::abort();
  }
}

}  // namespace fuzzing
