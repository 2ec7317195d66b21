// Placeholder for the language, limits and paging files.
#include <cstdio>

#include "tools/ranode/commands.h"

namespace ranode {
int LanguageFiles(const Args&) {
  std::fprintf(stderr, "ranode language: not available yet\n");
  return 2;
}
}  // namespace ranode
