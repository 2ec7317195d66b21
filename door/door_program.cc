#include "door/door_program.h"

namespace door {

void RunDoor() {}

}  // namespace door
