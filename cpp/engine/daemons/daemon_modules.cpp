/*
 * Holds fixed tables of module names and classifies modules by name, by mention in source text or
 * by where they were loaded from. The tables are handed out as spans over static storage that
 * stays valid for the whole run. The functions share nothing but these constants, so they can be
 * called in any order. The location check works from the `ModuleOrigin` and `LibraryFolders` it is
 * given and does not look at the file system itself for suffixes.
 */
#include "engine/daemons/daemon_modules.hpp"

#include "engine/daemons/scan_paths.hpp"

namespace pellar::engine::daemons {
namespace {

// linecache reads with tokenize, json with its parts, the login opens the browser, the
// guard itself calls importlib, io, signal, gc and atexit.
constexpr const char* kDaemonModules[] = {"linecache",
                                          "tokenize",
                                          "os",
                                          "os.path",
                                          "posixpath",
                                          "genericpath",
                                          "stat",
                                          "json",
                                          "json.decoder",
                                          "json.encoder",
                                          "json.scanner",
                                          "io",
                                          "_io",
                                          "codecs",
                                          "importlib",
                                          "importlib.util",
                                          "importlib.machinery",
                                          "importlib.metadata",
                                          "webbrowser",
                                          "signal",
                                          "gc",
                                          "atexit",
                                          "logging",
                                          "warnings",
                                          "threading",
                                          "traceback",
                                          "inspect",
                                          "ast",
                                          "copy",
                                          "tempfile",
                                          "pathlib",
                                          "pickle",
                                          "uuid",
                                          "platform",
                                          "argparse",
                                          "asyncio",
                                          "functools",
                                          "types",
                                          "weakref",
                                          "operator",
                                          "collections",
                                          "collections.abc",
                                          "datetime",
                                          "typing",
                                          "enum",
                                          "dataclasses",
                                          "abc",
                                          "re",
                                          "contextvars",
                                          "concurrent.futures",
                                          "itertools",
                                          "math",
                                          "numbers",
                                          "sysconfig",
                                          "site"};

constexpr const char* kDataLibraries[] = {"numpy", "pandas", "sklearn", "sqlite3"};

// The browsers that `webbrowser` knows and their order (a script could register its own
// first and be handed the login address), and the garbage collector's callbacks.
constexpr ModuleContainer kDaemonContainers[] = {
    {"webbrowser", "_browsers"}, {"webbrowser", "_tryorder"}, {"gc", "callbacks"}};

// The size check comes first because `text.size() - end.size()` is unsigned and would wrap for a
// shorter text. An empty `end` matches every text.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An absent, empty or relative path cannot be placed against the roots and answers false, the same
// as a path inside them. With no roots, every absolute path is outside.
bool outside_libraries(const std::optional<std::string>& path, const LibraryFolders& libraries) {
  if (!path || path->empty() || path->front() != '/') return false;
  for (const std::string& root : libraries.roots) {
    if (path_lies_within(*path, root)) return false;
  }
  return true;
}

}  // namespace

std::span<const char* const> daemon_modules() { return kDaemonModules; }

std::span<const ModuleContainer> daemon_containers() { return kDaemonContainers; }

std::span<const char* const> data_libraries() { return kDataLibraries; }

// Finds names as whole words in the raw text: "import numpy as np" gives numpy, "numpy_utils"
// gives nothing, and a mention in a comment or string counts too. Results follow the order of
// `kDataLibraries`, each name at most once.
std::vector<const char*> data_libraries_named_in(std::string_view code) {
  // Bytes from 0x80 up belong to UTF-8 encoded non-ASCII characters, which Python allows in
  // identifiers, so they extend a word. The cast is needed because plain char may be signed.
  auto in_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::vector<const char*> named;
  for (const char* library : kDataLibraries) {
    const std::string_view name(library);
    for (std::size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      // The tests for position 0 and for the end of the text come first so that neither neighbour
      // is read out of range.
      if ((at == 0 || !in_name(code[at - 1])) && (end == code.size() || !in_name(code[end]))) {
        named.push_back(library);
        break;
      }
    }
  }
  return named;
}

// The package match needs the exact name or a following dot: "pellar_navlet.engine" matches,
// "pellar_navlet_extra" does not.
bool namespace_kept_apart(std::string_view name) {
  if (name == "sys" || name == "builtins" || name == "__main__") return true;
  // This package's own modules hold state that its code sets while a scan runs (registries
  // made on first use); its native code never calls itself through their attributes.
  return name == "pellar_navlet" || name.starts_with("pellar_navlet.");
}

// Exact names only: "json.decoder" is listed itself, while "json.tool" is not covered by "json".
bool is_daemon_module(std::string_view name) {
  for (std::string_view daemon_module : kDaemonModules) {
    if (name == daemon_module) return true;
  }
  return false;
}

// The first part of the origin that is present decides: placeholder, then file, then folders. With
// the root "/usr/lib/py", the file "/home/u/tool.py" gives true; an origin with none of the three
// gives false.
bool loaded_from_user_files(const ModuleOrigin& origin, const LibraryFolders& libraries) {
  if (origin.placeholder) return true;
  if (origin.file) {
    for (const std::string& suffix : libraries.extension_suffixes) {
      // A file with one of these suffixes answers false wherever it lies, before its location is
      // looked at.
      if (ends_with(*origin.file, suffix)) return false;
    }
    return outside_libraries(origin.file, libraries);
  }
  if (!origin.folders || origin.folders->empty()) return false;
  for (const std::optional<std::string>& folder : *origin.folders) {
    // One folder inside the libraries, or one without an absolute path, settles the answer as
    // false: with the root "/usr/lib/py", the folders "/home/u/ns" and "/usr/lib/py/ns" together
    // give false.
    if (!outside_libraries(folder, libraries)) return false;
  }
  return true;
}

}  // namespace pellar::engine::daemons
