#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::common {

// Files that are written once and then only read (installation keys, ids): the first
// writer wins, a reader never sees a partial file, and the file is private to its owner.

/// Writes `contents` to `file` unless it exists, through a private (0600) temporary file
/// linked into place, and returns what `file` holds afterwards: `contents`, or what
/// another writer put there first. The folder must exist.
std::string write_private_file_once(const std::filesystem::path& file, std::string_view contents);

/// The installation's secret kept in `file`: 32 random bytes written once as URL-safe
/// Base64 text (a Fernet key). The folder is created, private, when missing. Fails with
/// `InvalidArgument` when the file holds anything else.
std::string read_or_create_secret(const std::filesystem::path& file);

/// The secret kept in `file`, or none when there is no such file.
std::optional<std::string> read_secret(const std::filesystem::path& file);

}  // namespace pellar::common
