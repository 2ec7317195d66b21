#include "door/door_program.h"

#include "kit/session/startup.h"

namespace door {

void RunDoor() { kit::KitStartUp(); }

}  // namespace door
