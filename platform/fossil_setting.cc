// The FOSSIL driver's setting: FOSSIL_COM<n> parsed into the line it binds (see fossil.h).
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fossil_driver.h"

namespace platform::fossil {

namespace {

// Turns a port number into a Setting by way of an environment variable. The number gives the
// variable's name, ReadSetting strips the flags off the end of its value, and the rest is stdio,
// an fd: descriptor or a device path. Nothing is cached, so BindsStdio reads the environment again
// on every call.
constexpr std::uint16_t kNoSerialPort = 0xFFFF;  // a drop file's COM0

}  // namespace

// Ports count from 0 and names from 1: port 0 reads FOSSIL_COM1. Without the special case 0xFFFF
// would give FOSSIL_COM65536.
std::string SettingName(std::uint16_t port) {
  return port == kNoSerialPort ? "FOSSIL_COM0" : "FOSSIL_COM" + std::to_string(port + 1);
}

std::string DefaultLine(std::uint16_t port) {
  return port == kNoSerialPort ? "stdio" : "/dev/ttyS" + std::to_string(port);
}

std::string SettingValue(std::uint16_t port) {
  const char* value = std::getenv(SettingName(port).c_str());
  return value != nullptr ? value : "";
}

namespace {

std::optional<int> ParseDescriptor(std::string_view digits) {
  // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int fd = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    fd = fd * 10 + (c - '0');
  }
  return fd;
}

}  // namespace

std::optional<Setting> ReadSetting(std::uint16_t port) {
  std::string value = SettingValue(port);
  Setting setting;
  constexpr std::string_view kTelnet = "+telnet";
  constexpr std::string_view kUtf8 = "+utf8";
  constexpr std::string_view kHosted = "+bbs";
  constexpr std::string_view kCp437 = "+cp437";
  // "x+telnet+utf8" loses +utf8 in the first pass and +telnet in the second; a third finds nothing
  // and ends the loop.
  for (bool more = true; more;) {  // the flags in any order
    more = false;
    for (auto [flag, on] : {std::pair{kTelnet, &setting.telnet}, std::pair{kUtf8, &setting.utf8},
                            std::pair{kHosted, &setting.hosted}, std::pair{kCp437, &setting.cp437}}) {
      if (value.ends_with(flag)) {
        *on = more = true;
        value.resize(value.size() - flag.size());
      }
    }
  }
  // Flags alone keep the default line: "+telnet" for port 0 is /dev/ttyS0 with telnet on.
  if (value.empty()) value = DefaultLine(port);
  if (value == "stdio") return setting;
  if (value.starts_with("fd:")) {
    std::optional<int> fd = ParseDescriptor(std::string_view(value).substr(3));
    if (!fd) return std::nullopt;
    setting.binding = Binding::kDescriptor;
    setting.fd = *fd;
    return setting;
  }
  // Any other text counts as a path, unchecked here; OpenLine reports what is wrong with it.
  setting.binding = Binding::kDevice;
  setting.path = value;
  return setting;
}

// Whether the port's line is the terminal or descriptor of standard input or output, named
// "stdio" or given as one of their descriptors.
bool BindsStdio(std::uint16_t port) {
  const std::optional<Setting> setting = ReadSetting(port);
  if (!setting) return false;
  if (setting->binding == Binding::kStdio) return true;
  if (setting->binding != Binding::kDescriptor) return false;
  // Device and inode are compared, not numbers, so a duplicate of descriptor 0 under another
  // number matches too.
  struct stat line {};
  if (fstat(setting->fd, &line) != 0) return false;
  for (int standard : {0, 1}) {
    struct stat st {};
    if (fstat(standard, &st) == 0 && st.st_dev == line.st_dev && st.st_ino == line.st_ino) return true;
  }
  return false;
}

}  // namespace platform::fossil
