// What a directory holds and when its files last changed, for choosing among the drop files
// that a BBS leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool IsDirectory(std::string_view dosPath);

// The time of the file's last change in whole seconds since 1970; nullopt when it is missing.
std::optional<std::int64_t> ModifiedSeconds(std::string_view dosPath);

// The names of the entries of a directory, without "." and ".."; empty when it cannot be read.
std::vector<std::string> NamesIn(std::string_view dosDir);

}  // namespace platform
