#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::daemons {

// What the daemon keeps of the interpreter's modules across scans: the standard-library
// modules whose functions it calls, the module containers it puts back in place, and the
// decision which modules a scan loaded from the user's own files.

/// The standard-library modules whose functions the daemon's own code calls between scans,
/// directly or through another of them. `sys` and `builtins` are put back piece by piece.
std::span<const char* const> daemon_modules();

/// The data libraries a scan is likely to patch (`pd.merge = ...`, `sqlite3.connect = ...`):
/// loaded, when installed, before a scan's modules are taken, so that what the script
/// changes in them is put back after it even on the first scan that uses them.
std::span<const char* const> data_libraries();

/// The data libraries whose names the code mentions as a whole word (`import sklearn.base`,
/// `from sklearn import ...`, but not `my_sklearn_tools`): the ones a scan of that code
/// loads beforehand, so that a script that never names scikit-learn does not wait for it.
std::vector<const char*> data_libraries_named_in(std::string_view code);

/// Whether the module and its classes are left out of the library namespaces a scan puts
/// back: put back by steps of their own (`sys`, `builtins`), the scan's own (`__main__`), or
/// this package's.
bool namespace_kept_apart(std::string_view name);

/// Whether the module is one of `daemon_modules`, whose namespaces are put back as they
/// were when the daemon started.
bool is_daemon_module(std::string_view name);

/// A container of module state that is changed in place rather than rebound.
struct ModuleContainer {
  const char* module;
  const char* name;
};
std::span<const ModuleContainer> daemon_containers();

/// Where a module that appeared during a scan says it came from.
struct ModuleOrigin {
  bool placeholder = false;         // the entry is None
  std::optional<std::string> file;  // `__file__` when it is text
  /// `__path__` as a list (a folder that is no text is none), when the module has one.
  std::optional<std::vector<std::optional<std::string>>> folders;
};

/// The folders a module may come from without being the user's: the installed and the
/// standard-library folders, and the file suffixes of compiled extensions.
struct LibraryFolders {
  std::vector<std::string> roots;
  std::vector<std::string> extension_suffixes;
};

/// Whether the module came from the user's files: a file or package folders that all lie
/// outside the library folders, or a placeholder that the script planted. Compiled
/// extensions stay loaded (the interpreter cannot load one twice), and a module without a
/// file or folders of its own is kept.
bool loaded_from_user_files(const ModuleOrigin& origin, const LibraryFolders& libraries);

}  // namespace pellar::engine::daemons
