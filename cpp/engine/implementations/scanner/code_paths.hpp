#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::implementations::scanner {

// Which files a scan treats as the user's code, from their canonical paths: the frozen
// modules of the interpreter and temporary files are not; a library folder claims the
// files below it, except those in a protected folder (the script's own folder or the
// working folder) that lies inside it, as a virtual environment made in a project does.

inline constexpr std::string_view kFrozenPrefix = "<frozen";
inline constexpr std::string_view kTmpPrefix = "/tmp";

/// Whether `path` is `dir` or lies below it, comparing whole path components.
bool under(std::string_view path, std::string_view dir);

/// Whether one of `protected_dirs` holds `path`.
bool in_protected(std::string_view path, const std::vector<std::string>& protected_dirs);

/// Whether the library folder `library_dir` claims `path`.
bool in_library(std::string_view path, std::string_view library_dir, const std::vector<std::string>& protected_dirs);

/// The decision before any library folder is asked: a frozen module is never user code, a
/// temporary file only inside a protected folder.
bool user_by_location(std::string_view path, bool protected_path);

/// Whether a scan without library paths follows a file: the script's own files only, not
/// the interpreter's frozen modules, the scan's own frame (`run_file`) or what lies in the
/// interpreter's library folders.
bool followed_by_default(std::string_view path, std::string_view run_file, const std::vector<std::string>& library_dirs,
                         const std::vector<std::string>& protected_dirs);

}  // namespace pellar::engine::implementations::scanner
