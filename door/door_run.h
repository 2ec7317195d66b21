// The door's part of a run, beside the kit's (kit/session/run.h): the wall as loaded, the
// archive's and the web files' settings, where the sysop's questions go, the drop file named
// on the command line, what the log was told once and the file made ready for the next save.  Each unit reaches its part by the name it has always used.
#pragma once

#include <string>

#include "door/message_board.h"
#include "door/sysop_question.h"
#include "door/wall_commit.h"
#include "door/wall_archive.h"
#include "door/web_files.h"

namespace door {

// "-D PATH" (or "-DPATH"): the drop file that a BBS which cannot start the door in the node's
// directory names.
struct DropFileOption {
  std::string path;
  bool missingPath = false;
  std::string unknownOption;  // the first one
};

struct Door {
  WallState wall;
  ArchiveSettings archive;
  QuestionIo* questionIo = &DoorQuestionIo();
  DropFileOption dropFile;
  bool noMenuLogged = false;  // the log has the display files looked for in vain
  WebSettings web;
  HandOverState handOver;
};

extern Door theDoor;

// Starts the kit's run and the door's part afresh (for tests, one line).
void FreshDoor();

}  // namespace door
