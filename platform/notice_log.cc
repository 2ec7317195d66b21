#include "platform/notice_log.h"

namespace platform {
namespace {

NoticeWriter writer = nullptr;
bool writing = false;  // a writer whose own file is refused must not report that to itself

}  // namespace

void SetNoticeWriter(NoticeWriter w) { writer = w; }

void Notice(std::string_view text) {
  if (writer == nullptr || writing) return;
  writing = true;
  writer(text);
  writing = false;
}

}  // namespace platform
