// ranode door DIR [--user NAME]: a door directory of its own for one door of a BBS.  The
// program is a symbolic link to the installed door, so that the door's program directory,
// which holds its wall, TWIT.CTL, its log and its display files, is DIR.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/ranode/door_files.h"

namespace ranode {
namespace fs = std::filesystem;
namespace {

// DoorDisplayFiles tries each name with each extension, 15 files in all; any of them may be
// missing.
constexpr const char* kDisplayNames[] = {"ROLV_Mnu", "Goodbye", "LockOut"};
constexpr const char* kDisplayExtensions[] = {".ANS", ".AVT", ".ASC", ".RIP", ".RDU"};
// Modes 0750 and 0640: the group can enter the directory and read the files but change nothing,
// and other users get no access.
constexpr fs::perms kDirectoryMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

int Usage(std::FILE* out, int exitCode) {
  std::fputs("usage: ranode door DIR [--user NAME]\n"
             "Makes DIR a door directory: DIR/parlosign, a symbolic link to the door installed\n"
             "beside ranode, and copies of the door's display files (from ../share/parlosign\n"
             "beside ranode's directory, or from beside ranode), which a sysop's own files of\n"
             "the same names replace.  The door keeps its wall (Q-Rolv.dat), TWIT.CTL and its\n"
             "log (KIVO.LOG) in DIR.  DIR gets mode 0750, its files 0640.\n"
             "  --user NAME  the user the BBS runs doors as: DIR and its files become theirs\n"
             "               (and their group's); needs root for another user.\n",
             out);
  return exitCode;
}

// Asks the kernel for the running program's path, so the answer does not depend on the current
// directory or on how the command was typed. An empty path means the link could not be read, and
// both callers test for it.
fs::path OwnDirectory() {
  std::error_code err;
  const fs::path self = fs::read_symlink("/proc/self/exe", err);
  return err ? fs::path() : self.parent_path();
}

// The menu alone decides, as .ANS or .ASC; a directory holding just the other display files does
// not count.
bool HasDisplayFiles(const fs::path& dir) {
  std::error_code err;
  return fs::exists(dir / "ROLV_Mnu.ANS", err) || fs::exists(dir / "ROLV_Mnu.ASC", err);
}

// Returns false so that a bool function can report and leave in one statement; Error does the same
// for functions that return an exit code, which is then 1.
bool Fail(const std::string& what) {
  std::fprintf(stderr, "ranode door: %s\n", what.c_str());
  return false;
}
int Error(const std::string& what) { return Fail(what) ? 0 : 1; }

// The link DIR/parlosign to the door; a link already there is pointed at it anew, anything
// else at that name is left alone.
bool LinkProgram(const fs::path& dir, const fs::path& program) {
  const fs::path link = dir / "parlosign";
  std::error_code err;
  // symlink_status looks at the link itself, so a link whose target has gone is still seen as a
  // link and can be replaced.
  const fs::file_status status = fs::symlink_status(link, err);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    return Fail(link.string() + " exists and is not a symbolic link; move it away and run this again");
  }
  // A symbolic link cannot be made over an existing name, so the old one goes first. If it could
  // not be removed, the call below fails and its error is the one reported.
  if (fs::is_symlink(status)) fs::remove(link, err);
  fs::create_symlink(program, link, err);
  if (err) return Fail("cannot link " + link.string() + " to " + program.string() + ": " + err.message());
  return true;
}

// lchown changes the link itself; chown would follow DIR/parlosign and give away the installed
// program.
bool GiveTo(const fs::path& path, uid_t uid, gid_t gid) {
  if (lchown(path.c_str(), uid, gid) == 0) return true;
  return Fail("cannot give " + path.string() + " to the user: " + std::strerror(errno) +
              " (run ranode door as root, or leave out --user)");
}

}  // namespace

std::vector<fs::path> DoorDisplayFiles() {
  const fs::path here = OwnDirectory();
  if (here.empty()) return {};
  // For ranode in /usr/bin this is /usr/share/parlosign.
  const fs::path shared = (here.parent_path() / "share" / "parlosign").lexically_normal();
  // One directory supplies all the files; the two are not mixed.
  const fs::path from = HasDisplayFiles(shared) ? shared : here;
  std::vector<fs::path> files;
  std::error_code err;
  for (const char* name : kDisplayNames) {
    for (const char* ext : kDisplayExtensions) {
      const fs::path file = from / (std::string(name) + ext);
      if (fs::is_regular_file(file, err)) files.push_back(file);
    }
  }
  return files;
}

// Stops at the first file that cannot be copied; those copied before it stay in place.
bool CopyDisplayFiles(const std::vector<fs::path>& files, const std::string& doorDir, bool keepExisting) {
  std::error_code err;
  fs::create_directories(doorDir, err);
  for (const fs::path& from : files) {
    const fs::path to = fs::path(doorDir) / from.filename();
    if (keepExisting && fs::exists(to, err)) continue;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, err);
    if (err) return Fail("cannot copy " + from.string() + " to " + to.string() + ": " + err.message());
  }
  return true;
}

// Arguments, user, program and display files are all checked before anything is made, so a mistake
// in these leaves the disk as it was.
int MakeDoorDirectory(const Args& args) {
  std::optional<std::string> user;
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return Usage(stdout, 0);
    // A --user without a name after it falls through to the next branch and is reported as an
    // unknown option.
    if (args[i] == "--user" && i + 1 < args.size()) {
      user = args[++i];
    } else if (args[i].starts_with("-")) {
      std::fprintf(stderr, "ranode door: unknown option %s (ranode door --help lists them)\n", args[i].c_str());
      return 2;
    } else {
      dirs.push_back(args[i]);
    }
  }
  if (dirs.size() != 1) return Usage(stderr, 2);
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (user) {
    const passwd* entry = getpwnam(user->c_str());
    if (entry == nullptr) return Error("no user named " + *user + " on this system");
    // The ids are copied out at once because the entry lies in storage that a later passwd lookup,
    // such as getpwuid below, may overwrite.
    uid = entry->pw_uid;
    gid = entry->pw_gid;
  }

  const fs::path here = OwnDirectory();
  const fs::path program = here / "parlosign";
  std::error_code err;
  if (here.empty() || !fs::is_regular_file(program, err)) {
    return Error("the door's program is not beside ranode (" + program.string() + "); install the package again");
  }
  const std::vector<fs::path> files = DoorDisplayFiles();
  if (files.empty()) {
    return Error("no display files in " + (here.parent_path() / "share/parlosign").string() + " nor beside ranode");
  }
  const fs::path dir = fs::absolute(dirs[0], err);
  fs::create_directories(dir, err);
  if (err || !fs::is_directory(dir, err)) return Error("cannot make the directory " + dirs[0]);
  // With keepExisting true, a second run renews the link but leaves display files already in DIR
  // as they are.
  if (!LinkProgram(dir, program) || !CopyDisplayFiles(files, dir.string(), true)) return 1;

  // The door writes its wall and log here, and its display files may be the sysop's own.
  fs::permissions(dir, kDirectoryMode, err);
  if (!GiveTo(dir, uid, gid) || !GiveTo(dir / "parlosign", uid, gid)) return 1;
  // Goes by the list of sources, so display files that were kept also get the mode and owner,
  // while the door's wall and log are not touched here.
  for (const fs::path& from : files) {
    const fs::path copy = dir / from.filename();
    fs::permissions(copy, kFileMode, err);
    if (!GiveTo(copy, uid, gid)) return 1;
  }
  // A user id without a passwd entry is printed as a number. The temporary string lives until
  // printf returns, so its c_str() stays valid.
  const passwd* owner = getpwuid(uid);
  std::printf("door directory %s: parlosign -> %s, display files, owner %s\n", dir.c_str(), program.c_str(),
              owner != nullptr ? owner->pw_name : std::to_string(uid).c_str());
  return 0;
}

}  // namespace ranode
