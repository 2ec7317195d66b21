// The door program: start-up of the kit and the door's own flow.
#pragma once

namespace door {

void RunDoor();

}  // namespace door
