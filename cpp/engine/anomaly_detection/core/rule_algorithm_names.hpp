#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::anomaly_detection::core {

// The strategies a rule run may name: the table of the 53 optimiser names in their order,
// the four evolution strategies that run natively, and the parameters a run keeps for each.

inline constexpr std::size_t kAlgorithmCount = 53;

/// The 53 names, in table order.
const std::vector<const char*>& algorithm_names();
/// Whether the name is one of the four native evolution strategies.
bool is_native_algorithm(const std::string& name);
/// The name of the `index`-th strategy that is not native, in table order.
const char* platform_algorithm_name(std::size_t index);

/// The parameter names a run keeps for the native strategy `name` (its own and its first
/// base's); none for a strategy that is not native.
std::optional<std::vector<std::string>> native_parameters(const std::string& name);

/// Why the strategy `name` cannot run without the optional platform package.
std::string platform_missing_message(const std::string& name);

}  // namespace pellar::engine::anomaly_detection::core
