// The start-up's clear screen on a real line, with a message another node left for this one:
// a small door on the kit, an AVATAR caller on a socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "kit/terminal/terminal_probe.h"
#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

constexpr char kProbe[] = KIT_PROBE_BINARY;

// Reads from the caller's end until `until` has arrived or the door has been quiet a while.
std::string ReadUntil(int fd, std::string& got, const std::string& until) {
  char buf[4096];
  while (got.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(ScreenOutputOnALine, TheNodeMessageWaitsForEnterAndGoesAfterTheStartUpClear) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--avatar", "--multi-line"});
  testsupport::WriteFile(node / "NODE1.RA", "`F14:Call node 2\x01 please\r\n");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  testsupport::RunOptions o;
  o.dir = node.path();
  o.env = {"FOSSIL_COM1=fd:" + std::to_string(sv[0])};
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });

  const std::string clear = ":\b \b\x16\x01\x03\x0c";
  const std::string questions(kit::ProbeText());  // to a terminal that does not answer them
  std::string got;
  ReadUntil(sv[1], got, "node 2");
  EXPECT_EQ(got, questions + clear + "\x16\x01\x0e" "Call node 2");
  ASSERT_EQ(write(sv[1], "x\r", 2), 2);  // only Enter goes on
  ReadUntil(sv[1], got, " please\r\n" + clear);
  EXPECT_EQ(got, questions + clear + "\x16\x01\x0e" "Call node 2 please\r\n" + clear);
  ASSERT_EQ(write(sv[1], "q", 1), 1);
  const auto result = run.get();
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(testsupport::FileExists(node / "NODE1.RA"));
}

}  // namespace
