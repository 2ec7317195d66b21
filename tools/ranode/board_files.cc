// Placeholder for the message board file.
#include <cstdio>

#include "tools/ranode/commands.h"

namespace ranode {
int BoardFiles(const Args&) {
  std::fprintf(stderr, "ranode board: not available yet\n");
  return 2;
}
}  // namespace ranode
