// ranode: makes and reads the files of a BBS node, for tests, demos and sysops.
#pragma once

#include <string>
#include <vector>

namespace ranode {

using Args = std::vector<std::string>;

int MakeNode(const Args& args);      // make DIR [options]: CONFIG.RA, MODEM.RA and drop files
int ShowExitInfo(const Args& args);  // show FILE: the fields of an EXITINFO.BBS
int LanguageFiles(const Args& args); // language ...: LANGUAGE.RA, LIMITS.RA, PAGESTAT.RA, .RAL
int BoardFiles(const Args& args);    // board ...: show or make a message board file
int WallTool(const Args& args);      // wall WALL ...: list, clear, bulletin, archive

}  // namespace ranode
