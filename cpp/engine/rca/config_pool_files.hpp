#pragma once

#include <filesystem>
#include <vector>

namespace pellar::engine::rca {

/// The RCA plan files of a pool folder: its ".json" entries that are no folders, in name
/// order, so that the plan that wins for a duplicated test name is the same on every
/// machine. None when the path is no readable folder.
std::vector<std::filesystem::path> pool_files(const std::filesystem::path& folder);

}  // namespace pellar::engine::rca
