#pragma once

#include <filesystem>

namespace pellar::common::py {

// The folder of the package that holds the extension module (its parent package's
// `__init__.py` folder), where the packaged files live: migrations, sample data, prompts.
// It is read once, while the extension module loads, from the parent package that the
// import machinery has made by then.

/// Records the folder of the package `package` (called once while the extension binds).
void capture_package_folder(const char* package);

/// The recorded folder; ValueError when the package had no file.
const std::filesystem::path& package_folder();

}  // namespace pellar::common::py
