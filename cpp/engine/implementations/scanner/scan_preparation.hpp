#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::implementations::scanner {

// What a scan prepares before the code runs: the code of a notebook cell made runnable as
// a script, and the files known in advance to be no user code.

/// The pseudo-files of the interpreter and of common libraries that are never user code.
inline constexpr std::array<std::string_view, 5> kPseudoFiles = {
    "<frozen importlib._bootstrap>", "<frozen importlib._bootstrap_external>", "<frozen zipimport>", "<frozen abc>",
    "<attrs generated methods jsonschema._types.TypeChecker>"};

/// The cell's code with its magic lines ("%...") commented out and a closing "pass", so
/// that a cell ending in an open block still compiles.
std::string prepare_cell(std::string_view code);

/// The absolute paths of the Python files ("*.py", regular files) below `root`, in the
/// order the folders are read; symbolic links to folders are not followed and unreadable
/// folders are passed over. Empty when `root` is no folder.
std::vector<std::string> python_files_under(const std::string& root);

}  // namespace pellar::engine::implementations::scanner
