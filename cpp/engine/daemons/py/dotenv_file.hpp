#pragma once

#include <filesystem>

namespace pellar::engine::daemons::py {

// The daemon's `.env` file in the per-user data directory: created private on first use,
// loaded into `os.environ` at start-up.

/// The path of the `.env` file, creating the data directory (0700) and an empty file
/// (0600) when they are missing.
std::filesystem::path get_or_create_dotenv();

/// Loads the file's variables into `os.environ`, replacing those already set.
void load_dotenv(const std::filesystem::path& file);

}  // namespace pellar::engine::daemons::py
