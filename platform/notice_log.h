// Where the platform reports what it refused or could not do on its own (a symbolic link
// planted in place of a file it makes, a console socket it could not listen on): the door's
// system log, once the kit has named its writer.  Until then, and while a notice is being
// written, notices go nowhere.
#pragma once

#include <string_view>

namespace platform {

using NoticeWriter = void (*)(std::string_view text);
void SetNoticeWriter(NoticeWriter writer);
void Notice(std::string_view text);

}  // namespace platform
