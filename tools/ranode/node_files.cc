// Placeholder for the node files.
#include "tools/ranode/commands.h"

namespace ranode {
int MakeNode(const Args&) { return 2; }
int ShowExitInfo(const Args&) { return 2; }
}  // namespace ranode
