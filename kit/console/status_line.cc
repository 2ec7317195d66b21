// Placeholder until the status line arrives: remembers the page only.
#include "kit/console/status_line.h"

#include "kit/session/bbs_files.h"

namespace kit {
namespace {
int pageOnShow = 10;
}
void ShowStatusPage(int page, bool) { pageOnShow = page; }
int StatusPageOnShow() { return pageOnShow; }
void SetStatusTexts(std::string_view, std::string_view, std::string_view, std::string_view) {}
}  // namespace kit
