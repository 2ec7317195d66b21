// Start-up and shut-down of a door run.
#include "kit/session/startup.h"

#include <exception>
#include <functional>
#include <new>

#include "kit/console/hot_keys.h"
#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/system_log.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/console_socket.h"
#include "platform/dos_file.h"
#include "platform/fossil.h"
#include "platform/notice_log.h"
#include "platform/program.h"
#include "platform/screen.h"

namespace kit {
namespace {

constexpr int kHiddenStatusPage = 10;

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

void LogRunErrorLine(int code, platform::ErrorAddress where) {
  auto hex4 = [](std::uint16_t v) {
    return HexByte(static_cast<std::uint8_t>(v >> 8)) + HexByte(static_cast<std::uint8_t>(v));
  };
  WriteLogLine("Runtime error " + NumberText(code) + " at " + hex4(where.segment) + ":" +
               hex4(where.offset) + " within door, back to the BBS.");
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

// DOOR32.SYS has no screen length, and an EXITINFO.BBS may give none (0): a telnet client
// that reports its window gives its rows, for the "more" prompt of paged displays.
void ScreenLengthFromLine() {
  if (!session.fromDoor32 && session.exitInfo.Get(ExitInfoRecord::screenLength) != 0) return;
  const std::uint16_t rows = platform::fossil::WindowRows();
  if (rows > 0) session.exitInfo.Set(ExitInfoRecord::screenLength, rows);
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
  DetectBbs();
  // Direct screen writes and retrace waiting have no counterpart here: screen memory is
  // always written directly and drawn on the sysop's terminal by the platform.
  if (session.KitStarted) return;
  session.KitStarted = true;

  ResetScreenColours();
  platform::console::ClearWindow();
  ReadExitInfo();
  ReadDropFiles();
  const bool remote =
      session.exitInfo.Get(ExitInfoRecord::baudRate) != 0 && !CallerName().empty();
  const auto port = static_cast<std::uint16_t>(session.ComPort - 1);
  // The sysop's terminal is drawn on once it is known not to be the caller's line.
  if (!remote || !platform::fossil::BindsStdio(port)) {
    platform::StartView();
  } else {
    platform::KeepViewOff();
  }
  platform::console_socket::Open();
  // A BBS that hands over DOOR32.SYS has no RemoteAccess language files: the door runs on the
  // built-in prompts at once, without the loader's warnings and their waits.
  if (session.fromDoor32) languageSettings.ShowLanguageWarnings = false;
  LoadLanguage();
  session.shellMessageBefore = "\r\n" + PromptText(72) + "\r\n";
  session.shellMessageAfter = "\r\n" + PromptText(73) + "\r\n";
  session.LocalMode = session.exitInfo.Get(ExitInfoRecord::baudRate) == 0;
  if (remote) {
    SetFossilPort(port);
    OpenFossil();
    ScreenLengthFromLine();
  }
  BindDoorChannels();
  WatchTimeAndCarrier();
  ShowStatusPage(session.exitInfo.Get(ExitInfoRecord::statusPage), true);
  InstallDefaultWatchHooks();
  WriteActivityNote("Using a door created with KIVO v3.00");
  ClearScreen();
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
}

}  // namespace kit
