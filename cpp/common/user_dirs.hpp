#pragma once

#include <filesystem>
#include <string_view>

namespace pellar::common {

// Per-user folders of an application, laid out as the platform's conventions ask
// (XDG on Linux, ~/Library on macOS). Nothing is created here.

/// The per-user data directory of `appname`.
std::filesystem::path user_data_dir(std::string_view appname);

/// The per-user configuration directory of `appname`.
std::filesystem::path user_config_dir(std::string_view appname);

/// Creates `dir` and its missing parents; folders created here are private (0700).
void create_private_directories(const std::filesystem::path& dir);

/// Creates an empty private (0600) file; false when it already existed.
bool create_private_file(const std::filesystem::path& file);

}  // namespace pellar::common
