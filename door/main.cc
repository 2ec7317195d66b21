// parlosign: the message-wall door.
#include "door/door_program.h"
#include "platform/program.h"

int main(int argc, char** argv) { return platform::RunProgram(argc, argv, door::RunDoor); }
