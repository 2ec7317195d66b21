// Test support for callers who write on the wall: a caller on a socket in front of a door
// started in a node directory, with any door program and parameters (several nodes may run one
// door directory's program and so share its wall), who leaves messages from the menu; and
// nodes whose callers all save into one wall at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_line.h"
#include "support/node.h"

namespace testsupport {

class WallCaller : public ProgramOnLine {
 public:
  static constexpr const char* kMenuEnd = "Your choice: ";

  // argv: the door program and its parameters; env: NAME=VALUE settings of the door's own.
  WallCaller(const std::string& nodeDir, const std::vector<std::string>& argv,
             const std::vector<std::string>& env = {})
      : ProgramOnLine(argv, Options(nodeDir, env), 60, 20, 3) {}

  bool AtTheMenu() { return WaitFor(kMenuEnd); }
  // From the menu to the save question of a message typed as given (Enter between lines).
  bool UpToTheSaveQuestion(const std::string& typed, const std::string& colour = "14") {
    return Press("W", "Which Color do you want to use for your message? ") &&
           (Send(colour + "\r"), WaitFor("Press Escape to stop editing.")) &&
           (Send(typed + "\x1b"), WaitFor("Save This Message? (Y/n)"));
  }
  // A whole message, saved, and back at the menu.
  bool Save(const std::string& typed, const std::string& colour = "14") {
    return UpToTheSaveQuestion(typed, colour) && (Send("Y"), WaitFor(kMenuEnd));
  }
  void Kill() { Signal(SIGKILL); }
  // Quits at the menu and returns how the door ended.
  RunResult End() {
    Press("Q", "\xC8\xCD\xCD");  // the exit screen's frame
    return Finish();
  }

 private:
  static RunOptions Options(const std::string& nodeDir, const std::vector<std::string>& env) {
    RunOptions o;
    o.dir = nodeDir;
    o.env = env;
    o.timeoutSeconds = 300;
    return o;
  }
};

// A node whose caller is on COM1 at 38400 bps with ANSI; number is its node number.
inline void MakeWallCallerNode(const Node& node, const std::string& name, int number = 1) {
  MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--name", name, "--node", std::to_string(number)});
}

// Nodes 1 to count, whose callers are "Caller N" on node N.  They share one wall when they
// run the door program of the first node's door directory.
inline std::vector<std::unique_ptr<Node>> CallerNodes(int count) {
  std::vector<std::unique_ptr<Node>> nodes;
  for (int n = 1; n <= count; ++n) {
    nodes.push_back(std::make_unique<Node>());
    MakeWallCallerNode(*nodes.back(), "Caller " + std::to_string(n), n);
  }
  return nodes;
}

// Every node's caller saves `saves` messages through the first node's door program, all at
// once, message k of node n typed as text(n, k); `meanwhile` runs while they save.  Returns
// how many messages each node saved.
inline std::vector<int> SaveFromEveryNode(const std::vector<std::unique_ptr<Node>>& nodes,
                                          const std::string& bulletin, int saves,
                                          const std::function<std::string(int, int)>& text,
                                          const std::function<void()>& meanwhile = [] {}) {
  std::vector<int> saved(nodes.size(), 0);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    callers.emplace_back([&, i] {
      WallCaller caller(nodes[i]->path(), {nodes[0]->doorProgram(), bulletin});
      if (!caller.AtTheMenu()) return;
      const int n = static_cast<int>(i) + 1;
      for (int k = 1; k <= saves && caller.Save(text(n, k)); ++k) saved[i] = k;
      caller.End();
    });
  }
  meanwhile();
  for (std::thread& t : callers) t.join();
  return saved;
}

}  // namespace testsupport
