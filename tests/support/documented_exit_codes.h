// The exit codes as the README and the manual page give them to BBS scripts.  Written out here,
// not taken from the program, so that a changed number fails the tests that use them.
#pragma once

namespace testsupport::documented_exit {

inline constexpr int kNoBbsFiles = 240;
inline constexpr int kDamagedDropFile = 241;
inline constexpr int kLineUnusable = 242;
inline constexpr int kUsage = 243;
inline constexpr int kSetUp = 244;
inline constexpr int kUnreachable = 245;

}  // namespace testsupport::documented_exit
