/*
 * Finds out before the menu whether the wall, the bulletins and the log can be written, and ends
 * the door if one of them cannot. CheckSetUp gathers the faults of all these files first, so that
 * the sysop sees them together. Each check resolves links, then examines the target and its
 * directory, and yields either nothing or a fault with its reason and remedy. The sysop gets the
 * details, the caller just a short apology.
 */
#include "door/set_up.h"

#include <vector>

#include "door/bulletin.h"
#include "door/message_board.h"
#include "kit/session/exit_codes.h"
#include "kit/session/system_log.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/local_console.h"
#include "kit/terminal/text_device.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace door {
namespace {

// Adds the file's role to a fault, which itself has the path, reason and remedy but not what the
// file is for.
struct Named {
  std::string what;  // "the wall", ...
  WriteFault fault;
};

}  // namespace

// Follows links first and judges the file they lead to. CheckWritableResolved expects a path on
// which this has been done.
std::optional<WriteFault> CheckWritable(std::string_view dosPath) {
  return CheckWritableResolved(platform::FinalHostPath(dosPath));
}

std::optional<WriteFault> CheckWritableResolved(const std::string& hostPath) {
  // Named to the sysop in full, also when the BBS gave a relative name.
  const std::string target = platform::ExpandPath(hostPath);
  // Comes before the other tests, since a link that cannot be replaced is a fault whatever the
  // state of the directory.
  if (const std::optional<unsigned> owner = platform::UnreplaceableResolvedLink(hostPath)) {
    return WriteFault{target, "a link of user " + std::to_string(*owner) + " that a sticky directory keeps",
                      "remove it, or use a directory of the door's own", true};
  }
  const std::size_t slash = target.find_last_of('/');
  // "/bbs/wall.dat" gives "/bbs". A file directly under the root gives "/", where cutting at the
  // slash would leave an empty name.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string problem;
  if (const platform::FileInfo st = platform::FileStatus(target); st.Exists()) {
    if (st.kind != platform::FileKind::kRegular) {
      return WriteFault{target, "it is not a regular file", "remove it, or name a regular file", true};
    }
    problem = platform::WriteProblem(dir, true);
    // For an existing file one of the two is enough: the file's own permission is asked about when
    // the directory refuses, and its answer replaces the directory's.
    if (!problem.empty()) problem = platform::WriteProblem(target, false);
  } else {
    // A file that does not exist yet is no fault, provided its directory exists and can be written
    // to.
    const platform::FileInfo dirSt = platform::FileStatus(dir);
    if (!dirSt.Exists()) {
      return WriteFault{target, "the directory " + dir + " does not exist", "create it, or name another path"};
    }
    if (dirSt.kind != platform::FileKind::kDirectory) {
      return WriteFault{target, dir + " is not a directory", "name another path"};
    }
    problem = platform::WriteProblem(dir, true);
  }
  if (problem.empty()) return std::nullopt;
  return WriteFault{target, problem, "let the user " + platform::UserName() + " write to " + dir};
}

// Returns normally when nothing is wrong. With a fault it reports and halts, so code after the
// call can count on these checks having passed.
void CheckSetUp() {
  std::vector<Named> faults;
  auto check = [&faults](const std::string& what, std::string_view dosPath) {
    if (auto fault = CheckWritable(dosPath)) faults.push_back({what, std::move(*fault)});
  };
  check("the wall", BoardFileName());
  for (const std::string& name : BulletinFileNames()) check("the bulletin", name);
  const std::string log = kit::LogFilePath();
  bool logWritable = true;
  if (!log.empty()) {
    // The check adds to the list when it fails, so an unchanged count means that the log can be
    // written.
    const std::size_t before = faults.size();
    check("the log", log);
    logWritable = faults.size() == before;
  }
  if (faults.empty()) return;

  for (const Named& n : faults) {
    const std::string line = "Set-up: cannot write " + n.what + " " + n.fault.path + " (" + n.fault.why +
                             "): " + n.fault.remedy + ".";
    // Skipped when the log is itself among the faults; the local console gets the line in either
    // case.
    if (logWritable) kit::WriteLogLine("VESKO: " + line);
    kit::LocalConsoleEndingLine(line);
  }
  kit::LocalConsoleEndingLine("The door ends before its menu, so that no caller types a message it cannot keep.");
  kit::StandardWriteLine("");
  kit::StandardWriteLine("Sorry, the message wall is not open right now; the sysop has been told.");
  kit::PauseMs(2000);  // time to read it before the BBS draws its own screen
  platform::Halt(kit::exit_code::kSetUp);
}

}  // namespace door
