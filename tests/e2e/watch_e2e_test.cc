// The watch through a real process on the real clock: the caller on a socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/node.h"

namespace {

using testsupport::Node;
using testsupport::ReadFile;
using testsupport::RunOptions;

constexpr char kProbe[] = KIT_PROBE_BINARY;

struct Call {
  int exitCode = -1;
  std::string output;    // the program's own standard output and error
  std::string received;  // what the caller got
};

// Runs the program in the node with the caller on a socket as COM1; the caller reads all it is
// sent until the program has ended.
Call CallerOnSocket(const Node& node, const std::vector<std::string>& argv, int timeoutSeconds) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  RunOptions o;
  o.dir = node.path();
  o.env = {"FOSSIL_COM1=fd:" + std::to_string(sv[0])};
  o.timeoutSeconds = timeoutSeconds;
  auto run = std::async(std::launch::async, [&] { return testsupport::Run(argv, o); });
  Call call;
  for (;;) {
    pollfd p{sv[1], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        call.received.append(buf, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  }
  const testsupport::RunResult result = run.get();
  close(sv[0]);
  close(sv[1]);
  call.exitCode = result.exitCode;
  call.output = result.output;
  return call;
}

std::uint16_t Word(const std::string& record, std::size_t offset) {
  if (record.size() < offset + 2) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[offset]) |
                                    static_cast<std::uint8_t>(record[offset + 1]) << 8);
}

// A caller with one minute left is told the time is up about a minute later, and the BBS gets
// the minute back as used.
TEST(WatchOnTheRealClock, TheLastMinuteRunsOut) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--minutes-left", "1",
                               "--minutes-used", "7", "--log-file", node / "RA.LOG"});
  const Call call = CallerOnSocket(node, {kProbe}, 170);
  EXPECT_EQ(call.exitCode, 0) << call.output;
  EXPECT_NE(call.received.find("Sorry, daily time limit exceeded -- call back tomorrow.\r\n"),
            std::string::npos)
      << testing::PrintToString(call.received);
  // No warning for one minute left: the warning follows each minute used.
  EXPECT_EQ(call.received.find("WARNING"), std::string::npos);
  const std::string exitInfo = ReadFile(node / "EXITINFO.BBS");
  EXPECT_EQ(Word(exitInfo, 1293), 0);  // minutes left
  EXPECT_EQ(Word(exitInfo, 721), 8);   // minutes used
  EXPECT_EQ(ReadFile(node / "RA.LOG").find("Carrier lost."), std::string::npos);
}

}  // namespace
