// The door's part of the run record.
#include "door/door_run.h"

#include "kit/session/run.h"

namespace door {

Door theDoor;

void FreshDoor() {
  kit::FreshRun();
  theDoor = Door{};
}

}  // namespace door
