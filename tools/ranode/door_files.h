// ranode: where the installed door's program and display files are, for the door directories
// that `ranode door` and `ranode make` fill.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/ranode/commands.h"

namespace ranode {

// The door's display files: from the shared data directory of an installed package
// (../share/parlosign beside ranode's own directory), else from beside ranode, where
// `cmake --install` and the build put them.  Empty when neither has any.
std::vector<std::filesystem::path> DoorDisplayFiles();

// Copies the display files (DoorDisplayFiles) into a door directory (made when missing); false
// after naming on standard error what went wrong.  With keepExisting, a file the directory has
// already (a sysop's own menu) stays.
bool CopyDisplayFiles(const std::vector<std::filesystem::path>& files, const std::string& doorDir,
                      bool keepExisting = false);

int MakeDoorDirectory(const Args& args);  // door DIR [--user NAME]
int CallDoor(const Args& args);           // call [--message TEXT] [--colour N]: a scripted caller

}  // namespace ranode
