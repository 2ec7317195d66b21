// The run record.
#include "kit/session/run.h"

#include <utility>

namespace kit {

Run theRun;

void FreshRun() {
  Run fresh;
  theRun = std::move(fresh);
}

}  // namespace kit
