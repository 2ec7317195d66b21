// parlosign: the message-wall door.
#include "door/door_program.h"
#include "kit/session/startup.h"
#include "kit/terminal/keyboard_input.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  return platform::RunProgram(argc, argv, [] {
    kit::DetectMultitasker();
    kit::KitInitialise();
    door::RunDoor();
  });
}
