// The run record.
#include "kit/session/run.h"

namespace kit {

Run theRun;

void FreshRun() { theRun = Run{}; }

}  // namespace kit
