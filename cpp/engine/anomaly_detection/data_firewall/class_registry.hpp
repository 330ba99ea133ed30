#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::anomaly_detection::data_firewall {

// The fixed table of classes a firewall configuration may name, by group (a module path),
// and of the firewall operations its recommendations may name. Names are matched exactly;
// nothing outside these tables can be reached from a configuration.

inline constexpr std::string_view kTestGroup = "pellar_navlet.engine.anomaly_detection.detectors";
inline constexpr std::string_view kInterpreterGroup =
    "pellar_navlet.engine.anomaly_detection.interpreters.interpreters";

/// The group in which `class_name` is found for `module_prefix`: the prefix's own group
/// first, then its "univariate_tests", "multivariate_tests" and "feature_anomaly_detector"
/// subgroups; none when no group has it.
std::optional<std::string> find_class_group(std::string_view module_prefix, std::string_view class_name);

/// Every class name of every group, each once, in table order.
const std::string_view* registered_classes(std::size_t& count);

/// Whether an interpreter class's constructor takes the data frame.
bool interpreter_takes_data(std::string_view class_name);

/// How the firewall's run calls an operation named under `recommendations`.
enum class OperationKind {
  kResultsAnalysis,       // called with the first listed interpreter's results
  kInterpretersAnalysis,  // called with the list of listed interpreters
  kNotAnAnalysis,         // an operation that takes no list of interpreters
};

/// The kind of the firewall operation `name`; none for a name that is no operation.
std::optional<OperationKind> firewall_operation(std::string_view name);

/// Whether a results entry named `key` belongs to one of the interpreters `names`: the key
/// holds one of the names (every key holds the empty name).
bool names_part_of(std::string_view key, const std::vector<std::string>& names);

}  // namespace pellar::engine::anomaly_detection::data_firewall
