// The door's part of the run record.
#include "door/door_run.h"

#include <utility>

#include "kit/session/run.h"

namespace door {

Door theDoor;

void FreshDoor() {
  kit::FreshRun();
  Door fresh;
  theDoor = std::move(fresh);
}

}  // namespace door
