// One run of the door: the whole state of a call, from the BBS's files and the caller's line to
// the screens, the keys, the watch, the status line, the language and the chat.  There is one
// run record; each unit reaches its part of it by the name it has always used (session,
// keyboard, watch, ...), a reference into the record, so that starting a run afresh is one
// assignment and nothing of an earlier run can be left over in a unit of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/console/chat.h"
#include "kit/console/hot_keys.h"
#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/terminal/avatar_filter.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/screen_sink.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/terminal_probe.h"
#include "kit/terminal/text_device.h"
#include "platform/host.h"

namespace kit {

struct Run {
  // The call: the BBS's files and configuration, the language and its prompts.
  SessionState session;
  LanguageSettings languageSettings;
  LanguageState language;
  std::string door32Path;          // a DOOR32.SYS named on the command line; "" for the start directory's
  bool endUnwatchedLocalSessions = false;
  bool doorDirectoryRequired = false;             // the program's directory must hold the door's files
  std::vector<std::string> doorDirectoryFiles;   // those files
  bool logRefusalTold = false;     // the sysop has heard why the log is not written
  // What is under way between the door and the two sides: the keys, the text half through the
  // text device on its way to both screens, and the watch's counting.  A chat puts it aside
  // whole and gives it back (chat.cc); it holds no open file, so it can be copied.
  struct UnderWay {
    KeyboardState keyboard;
    LineInputState lineInput;
    ScreenOutputState screenOutput;
    LocalScreenState localScreen;
    CodeExpanderState codeExpander;
    TextDeviceState textDevice;
    WatchState watch;
  };
  UnderWay underWay;
  // The caller's line and terminal, the display files, the sysop's console.
  LinkState link;
  TerminalState terminal;
  std::vector<std::string> displayFilesLookedFor;  // by the latest display, for the log
  // Display files read whole, kept to be shown again while they stay as they were.
  struct KeptDisplay {
    std::string path;  // the host path, as looked for
    platform::FileIdentity identity;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<KeptDisplay> keptDisplays;
  StatusLineState statusLine;
  ChatState chat;
  std::array<HotKeyHandler, kHotKeyCount> hotKeys{};
  ScreenSink* screenSink = nullptr;  // where the parsers' screen operations go; nullptr: the local screen
  AvatarPeer* avatarPeer = nullptr;  // where the AVATAR filter's codes go on; nullptr: the line
  CodeReach* codeReach = nullptr;    // what the codes reach on the BBS; nullptr: the BBS's own
};

extern Run theRun;

// Starts the run afresh: every part as a new door process has it (for tests, one line).
void FreshRun();

}  // namespace kit
