#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace pellar::engine::daemons {

// The checks on the paths and bytes of a script the daemon scans, on their text alone.

/// Whether `path`'s components begin with all of `folder`'s (empty and "." dropped); both
/// must be absolute or both relative.
bool path_lies_within(const std::string& path, const std::string& folder);

/// Whether the path names a notebook: it ends in ".ipynb", in any case.
bool is_notebook_path(std::string_view path);

/// What a path whose file has the mode `mode` (from stat) is, when it is not a regular file,
/// as the end of a sentence ("a named pipe", "a folder"); nothing for a regular file.
std::optional<std::string> not_regular_file_kind(mode_t mode);

/// The sentence that refuses to scan `path`, which exists but is `kind`.
std::string not_regular_file_text(std::string_view path, std::string_view kind);

/// The line (from 1) of the first NUL byte of a source, which no Python source may hold.
std::optional<long> nul_byte_line(std::string_view source);

}  // namespace pellar::engine::daemons
