// Exit codes of a run that ends before or instead of the call, for the BBS and the sysop.
//
// A run-time error ends with its DOS error number (2, 3, 5, 101, ...; platform::dos_error),
// so these stay clear of every number the door can give as a run-time error (2, 3, 5, 6, 32,
// 100, 101, 103, 201, 203, 255): a BBS script can tell the two kinds apart.
#pragma once

namespace kit::exit_code {
constexpr int kOk = 0;
constexpr int kNoBbsFiles = 240;      // neither CONFIG.RA nor a drop file where they were looked for
constexpr int kDamagedDropFile = 241; // a drop file that cannot be read as its format
constexpr int kLineUnusable = 242;    // the caller's line cannot be opened or used
constexpr int kUsage = 243;           // a missing or wrong command-line parameter
constexpr int kSetUp = 244;           // the door's directories or files cannot be written
constexpr int kUnreachable = 245;     // a local session nobody can see or type to
}  // namespace kit::exit_code
