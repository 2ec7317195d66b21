// Start-up and shut-down of a door run.
#include "kit/session/startup.h"

#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kit/console/hot_keys.h"
#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/exit_codes.h"
#include "kit/session/language.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/local_console.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/terminal_probe.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/console_socket.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/fossil.h"
#include "platform/notice_log.h"
#include "platform/program.h"
#include "platform/program_directory.h"
#include "platform/screen.h"

namespace kit {
namespace {

constexpr int kHiddenStatusPage = 10;

bool& endUnwatchedLocalSessions = theRun.endUnwatchedLocalSessions;
std::vector<std::string>& doorDirectoryFiles = theRun.doorDirectoryFiles;
bool& doorDirectoryRequired = theRun.doorDirectoryRequired;

void PutConfigDefaults() {
  ConfigRecord& config = session.config;
  config.Set(ConfigRecord::logFileName, session.ProgramDir + "KIVO.LOG");
  config.Set(ConfigRecord::statusForeground, 0);
  config.Set(ConfigRecord::statusBackground, 7);
  config.Set(ConfigRecord::chatFlagForeground, 7);
  config.Set(ConfigRecord::chatFlagBackground, 0);
}

// Up to the cut after the last path separator: the program's own directory.
std::string DirectoryOf(const std::string& file) {
  const std::size_t cut = file.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

// The line names what the number means after its sentence, so that the sysop need not look
// the number up.
void LogRunErrorLine(int code, platform::ErrorAddress where) {
  auto hex4 = [](std::uint16_t v) {
    return HexByte(static_cast<std::uint8_t>(v >> 8)) + HexByte(static_cast<std::uint8_t>(v));
  };
  const std::string_view meaning = platform::dos_error::Meaning(code);
  WriteLogLine("Runtime error " + NumberText(code) + " at " + hex4(where.segment) + ":" +
               hex4(where.offset) + " within door, back to the BBS." +
               (meaning.empty() ? std::string() : " (" + std::string(meaning) + ")"));
}

// The caller's line as the sysop set it, for the log: "COM1 (FOSSIL_COM1=fd:3+telnet)", or
// the line taken because no setting names one.
std::string LineName(std::uint16_t port, bool& byDefault) {
  const std::string name = platform::fossil::SettingName(port);
  const std::string com = name.substr(std::string_view("FOSSIL_").size());
  const std::string setting = platform::GetEnv(name);
  byDefault = setting.empty() || setting.front() == '+';
  if (!byDefault) return com + " (" + name + "=" + setting + ")";
  return com + " (" + platform::fossil::DefaultLine(port) + ", as no " + name + " names a line)";
}

void OpenCallersLine(std::uint16_t port) {
  SetFossilPort(port);
  bool byDefault = false;
  const std::string line = LineName(port, byDefault);
  if (!session.lineReason.empty()) {
    WriteLogLine("The caller's line is " + line + ": " + session.lineReason);
  } else if (byDefault) {
    WriteLogLine("The caller's line is " + line);
  }
  if (const std::string why = TryOpenFossil(); !why.empty()) {
    const std::string problem = "The caller's line cannot be used: " + why;
    StandardWriteLine("Unable to initialize fossil driver!!");
    StandardWriteLine(problem);
    StandardWrite("\a\a\a");
    EndStartUp(exit_code::kLineUnusable, {}, "Unable to initialize fossil driver!! " + problem);
  }
}

// A local session that neither a terminal nor a console shows (nohup, </dev/null) would wait
// unseen for the inactivity limit.
// On a terminal whose TERM has no terminfo entry the door draws nothing, so the word goes to
// standard error there too: a local session has no caller's line it could land on.
void EndUnlessSomeoneWatches() {
  if (!endUnwatchedLocalSessions || platform::ViewActive() || platform::console_socket::Listening()) return;
  const std::string why =
      "A local session with no terminal to show it on: nobody can see or use the door. "
      "Start it on a terminal that TERM names, set PARLOSIGN_CONSOLE for a console, or hand it a caller";
  if (platform::StandardStreamsAreTerminal()) platform::WriteStandardError("parlosign: " + why + "\n");
  EndStartUp(exit_code::kUnreachable, {}, why);
}

// The door keeps its wall and log beside the program: in a system directory (a package's
// /usr/bin) or a stranger's directory it would scatter them there, so it writes nothing at all
// and names the command that makes a door directory.  The line goes to a log in the start
// directory, or where temporary files go when that is a system directory too or not writable.
void CheckProgramDirectory() {
  if (!doorDirectoryRequired) return;
  std::string dir = platform::HostPath(session.ProgramDir);
  if (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  const bool system = platform::InSystemDirectory(dir);
  bool holdsDoorFile = false;
  for (const std::string& name : doorDirectoryFiles) {
    holdsDoorFile = holdsDoorFile || platform::FileExists(session.ProgramDir + name);
  }
  if (!system && (holdsDoorFile || platform::WriteProblem(dir, true).empty())) return;
  const std::string start = platform::HostPath(session.startDirRaw) + "/";
  const bool startWritable = !platform::InSystemDirectory(start) && platform::WriteProblem(start, true).empty();
  const std::string logDir = startWritable ? start : platform::TemporaryDirectory();
  // The log beside the "program" then, which keeps its whole path.
  session.ProgramDir = logDir;
  PutConfigDefaults();
  const std::string why = system ? std::string("a system directory")
                                 : "it holds no door files, and the user " + platform::UserName() +
                                       " may not write there";
  LocalConsoleLine(" \xFE " + dir + " is not a door directory: the door writes nothing there");
  EndStartUp(exit_code::kSetUp, " \xFE Make one with \"ranode door DIR\" and start DIR/parlosign there",
             "Set-up: " + dir + " is not a door directory (" + why +
                 "), so the door writes nothing there: make one with \"ranode door DIR\" and start the door as "
                 "DIR/parlosign");
}

void LogRunError() {
  const int code = platform::ExitCode();
  const platform::ErrorAddress where = platform::RunErrorAddress();
  if (code <= 0 || !where.known) return;
  LogRunErrorLine(code, where);
}

bool SameAddress(platform::ErrorAddress a, platform::ErrorAddress b) {
  return a.segment == b.segment && a.offset == b.offset;
}

// Runs one step of the shut-down.  An end of the program inside it (a run-time error, a
// write-back that cannot open) ends only this step, so that every later step still runs; a
// run-time error of the shut-down's own gets its log line too, unless it is the one that the
// log step still to come (errorLogged false) writes.
void ShutDownStep(bool errorLogged, const std::function<void()>& step) {
  try {
    try {
      step();
    } catch (const std::bad_alloc&) {
      platform::RunError(platform::dos_error::kHeapOverflow);
    } catch (const std::exception&) {
      platform::RunError(platform::dos_error::kRangeCheck);
    }
  } catch (const platform::ProgramEnd& end) {
    const bool loggedLater = !errorLogged && end.exitCode == platform::ExitCode() &&
                             SameAddress(end.where, platform::RunErrorAddress());
    if (end.where.known && end.exitCode > 0 && !loggedLater) {
      ShutDownStep(true, [&] { LogRunErrorLine(end.exitCode, end.where); });
    }
  }
}

}  // namespace

void KitInitialise() {
  platform::RegisterExitStep(KitShutDown);
  session = SessionState{};
  session.ProgramDir = DirectoryOf(platform::ProgramFile());
  session.startDirRaw = platform::CurrentDirectory();
  session.StartDir = WithBackslash(session.startDirRaw);
  HotKeyTable.fill(nullptr);
  InstallDefaultHotKeys();
  watch = WatchState{};  // idle ticks counted, time not frozen
  session.ComPort = 0;
  session.NodeNumber = 1;
}

void KitStartUp() {
  platform::IgnoreBreak();
  platform::SetNoticeWriter(WriteLogLine);
  session.ConfigLoaded = false;
  session.config.Clear();
  session.modem.Clear();
  // The caller's record is cleared only before it is first read: a second start-up must not
  // lose what the BBS handed over.
  if (!session.KitStarted) {
    session.ExitInfoLoaded = false;
    session.ExitInfoPath = platform::ExpandPath(session.StartDir + "EXITINFO.BBS");
    session.exitInfo.Clear();
    session.AnsiEnabled = true;
  }
  PutConfigDefaults();
  if (!session.KitStarted) CheckProgramDirectory();
  DetectBbs();
  // Direct screen writes and retrace waiting have no counterpart here: screen memory is
  // always written directly and drawn on the sysop's terminal by the platform.
  if (session.KitStarted) return;
  session.KitStarted = true;

  ResetScreenColours();
  platform::console::ClearWindow();
  ReadExitInfo();
  ReadDropFiles();
  bool remote = session.exitInfo.Get(ExitInfoRecord::baudRate) != 0 && !CallerName().empty();
  // A terminal whose session the door leads was made by the BBS for the caller: it is never
  // the sysop's screen and keyboard, whatever the drop file says.
  const bool callersTerminal = platform::LeadsSessionOfStandardInput();
  if (callersTerminal && !remote) {
    remote = true;
    session.ComPort = 0;  // COM0: standard input and output
    session.lineReason = kCallersTerminalReason;
  }
  const auto port = static_cast<std::uint16_t>(session.ComPort - 1);
  // The sysop's terminal is drawn on once it is known not to be the caller's line.
  if (!callersTerminal && (!remote || !platform::fossil::BindsStdio(port))) {
    platform::StartView();
  } else {
    platform::KeepViewOff();
  }
  platform::console_socket::Open();
  if (!remote) EndUnlessSomeoneWatches();
  LoadLanguage();
  session.shellMessageBefore = "\r\n" + PromptText(72) + "\r\n";
  session.shellMessageAfter = "\r\n" + PromptText(73) + "\r\n";
  session.LocalMode = session.exitInfo.Get(ExitInfoRecord::baudRate) == 0 && !callersTerminal;
  if (remote) {
    OpenCallersLine(port);
    AskTheTerminal();
  }
  BindDoorChannels();
  WatchTimeAndCarrier();
  ShowStatusPage(session.exitInfo.Get(ExitInfoRecord::statusPage), true);
  InstallDefaultWatchHooks();
  WriteActivityNote("Using a door created with KIVO v3.00");
  ClearScreen();
}

void EndUnwatchedLocalSessions() { endUnwatchedLocalSessions = true; }

void RequireDoorDirectory(std::vector<std::string> doorFiles) {
  doorDirectoryRequired = true;
  doorDirectoryFiles = std::move(doorFiles);
}

void EndStartUp(int exitCode, std::string_view screenLine, std::string_view logLine) {
  if (!screenLine.empty()) LocalConsoleLine(screenLine);
  platform::EchoEndingLine(logLine);
  if (session.config.Get(ConfigRecord::logFileName).View().empty()) PutConfigDefaults();
  WriteLogLine(logLine);
  platform::Halt(exitCode);
}

void KitShutDown() {
  if (session.KitStarted) {
    ShutDownStep(false, [] {
      const int page = StatusPageOnShow();
      ShowStatusPage(kHiddenStatusPage, true);
      session.exitInfo.Set(ExitInfoRecord::statusPage, static_cast<std::uint8_t>(page));
    });
    ShutDownStep(false, LogRunError);
    ShutDownStep(true, [] {
      if (CarrierPresent()) {
        FlushDoorOutput();
        WaitOutputDrained();
      }
    });
    ShutDownStep(true, [] {
      if (!session.LocalMode) CloseFossil();
    });
    ShutDownStep(true, CloseLanguage);
    ShutDownStep(true, WriteExitInfo);
    ShutDownStep(true, RestoreStandardChannels);
    ShutDownStep(true, RemoveActivityNote);
  }
  ShutDownStep(true, [] { platform::ChangeDirectory(session.startDirRaw); });
  // A run that could keep no log line is no clean one, whatever ended it.
  ShutDownStep(true, [] {
    if (!LogLinesLost() || platform::ExitCode() != 0) return;
    platform::EchoEndingLine("The door's log could not be written, so the run ends with exit code " +
                             NumberText(exit_code::kSetUp) + "; the last line it lost: " + session.lostLogLine);
    platform::Halt(exit_code::kSetUp);
  });
}

}  // namespace kit
