// ranode call: a caller from a script, for trials of a door on a socket or a line.  It reads
// what the door sends on standard input and types on standard output, so that socat can put
// it on the far end of a connection: it leaves one message on the wall and quits.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/ranode/door_files.h"

namespace ranode {
namespace {

using Clock = std::chrono::steady_clock;

// A caller that gives no --wait gets this for each plain wait and for the last read to the end;
// Press has its own shorter limit below.
constexpr int kWaitSeconds = 30;  // the default of --wait
// Together with the 150 ms pause in Press these give a menu choice about 21.5 seconds at most (10
// times 2.15), whatever --wait says.
constexpr int kPressAttempts = 10;
constexpr int kPressSeconds = 2;

int Usage(std::FILE* out, int exitCode) {
  std::fputs("usage: ranode call [--message TEXT] [--colour N] [--wait SECONDS]\n"
             "A caller from a script: reads what the door sends on standard input, types on\n"
             "standard output.  It waits for the door's menu, writes TEXT (\"Hello from ranode\"\n"
             "by default) as a message in colour N (14, yellow, by default), saves it and quits\n"
             "with Q.  Ends with 0 once the door has said goodbye; with 1, naming the text it\n"
             "waited for, when the door did not send it within SECONDS (30 by default, at most\n"
             "3600) or hung up.\n"
             "For a door on a TCP port:  socat TCP:localhost:2323 EXEC:'ranode call'\n",
             out);
  return exitCode;
}

// One conversation with the door. received_ keeps everything read so far and mark_ is the end of
// the last text matched, so each wait looks only at what came after the one before.
class Line {
 public:
  explicit Line(int waitSeconds) : waitSeconds_(waitSeconds) {}
  void Send(const std::string& keys) {
    // A pipe may take only part of the keys, so the rest is written in turn. A failed write is not
    // reported here; it shows when the next wait gets no answer.
    std::size_t done = 0;
    while (done < keys.size()) {
      const ssize_t n = write(STDOUT_FILENO, keys.data() + done, keys.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads until `text` has come since the last one waited for.
  bool WaitFor(const std::string& text, int seconds = 0) {
    // The deadline is set once, so a door that keeps sending other text cannot stretch the wait.
    // Zero seconds stands for the --wait value.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : waitSeconds_);
    // The search starts again from mark_ after each read, because a text may arrive split over two
    // reads.
    while (received_.find(text, mark_) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    // The mark moves only on a match. After a timeout it stays, so a late answer to one key press
    // is still found by the next attempt in Press.
    mark_ = received_.find(text, mark_) + text.size();
    return true;
  }
  // A key typed while a display is still on its way stops the display and chooses nothing,
  // so a choice is typed again until the door answers it.
  bool Press(const std::string& key, const std::string& answer) {
    for (int attempt = 0; attempt < kPressAttempts; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      Send(key);
      if (WaitFor(answer, kPressSeconds)) return true;
    }
    return false;
  }
  void ReadToEnd() {
    const auto deadline = Clock::now() + std::chrono::seconds(waitSeconds_);
    while (ReadSome(deadline)) {
    }
  }

 private:
  bool ReadSome(Clock::time_point deadline) {
    // True means look again, even when a signal cut the call short and nothing was read. False
    // means the time is up, the input has ended or a call failed, and the loops above stop on it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int waitSeconds_;
  std::string received_;
  std::size_t mark_ = 0;
};

int NotSent(const std::string& text) {
  std::fprintf(stderr,
               "ranode call: the door did not send \"%s\"; is it running, and on this line?"
               " (its log tells why it ended)\n",
               text.c_str());
  return 1;
}

}  // namespace

int CallDoor(const Args& args) {
  std::string message = "Hello from ranode";
  std::string colour = "14";
  int waitSeconds = kWaitSeconds;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return Usage(stdout, 0);
    // An option given last, without its value, fails these tests and ends in the unknown option
    // branch.
    if (args[i] == "--message" && i + 1 < args.size()) {
      message = args[++i];
    } else if (args[i] == "--colour" && i + 1 < args.size()) {
      colour = args[++i];
    } else if (args[i] == "--wait" && i + 1 < args.size()) {
      const std::string value = args[++i];
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      // "30s" is refused because end stops at the s, and a number too large for a long comes back
      // as the largest one, over 3600.
      if (value.empty() || *end != '\0' || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "ranode call: --wait takes seconds from 1 to 3600, not %s\n", value.c_str());
        return 2;
      }
      waitSeconds = static_cast<int>(seconds);
    } else {
      std::fprintf(stderr, "ranode call: unknown option %s (ranode call --help lists them)\n", args[i].c_str());
      return 2;
    }
  }
  // With the signal ignored, writing to a door that hung up fails in Send instead of killing the
  // program, so NotSent can still name the text that was missing.
  signal(SIGPIPE, SIG_IGN);
  Line line(waitSeconds);
  const std::string menu = "Your choice: ";
  const std::string colourQuestion = "Which Color do you want to use for your message? ";
  const std::string editing = "Press Escape to stop editing.";
  const std::string saveQuestion = "Save This Message? (Y/n)";
  const std::string goodbye = "Back to the BBS now";
  if (!line.WaitFor(menu)) return NotSent(menu);
  if (!line.Press("W", colourQuestion)) return NotSent(colourQuestion);
  line.Send(colour + "\r");
  if (!line.WaitFor(editing)) return NotSent(editing);
  line.Send(message + "\x1b");
  if (!line.WaitFor(saveQuestion)) return NotSent(saveQuestion);
  line.Send("Y");
  // The first menu lies before the mark by now, so this needs a new one, which shows that the door
  // is through with the save.
  if (!line.WaitFor(menu)) return NotSent(menu);
  if (!line.Press("Q", goodbye)) return NotSent(goodbye);
  line.ReadToEnd();
  std::fprintf(stderr, "ranode call: left the message \"%s\" and quit\n", message.c_str());
  return 0;
}

}  // namespace ranode
