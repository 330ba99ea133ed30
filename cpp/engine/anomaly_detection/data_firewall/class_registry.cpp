/*
 * Answers, from constant tables, which class and operation names a firewall configuration may use.
 * find_class_group looks a class up by module path and then by the path's subgroups, through
 * group_named and group_holds. firewall_operation and interpreter_takes_data scan their own tables
 * and tell the caller how to call an operation or build an interpreter. The tables do not change
 * at run time; the one derived value is the list registered_classes builds on first use.
 */
#include "engine/anomaly_detection/data_firewall/class_registry.hpp"

#include <algorithm>
#include <array>

namespace pellar::engine::anomaly_detection::data_firewall {
namespace {

// The array is sized for the longest group, which has 13 classes. Shorter groups leave empty names
// at the end, which the readers of this table must skip.
struct Group {
  std::string_view name;
  std::array<std::string_view, 13> classes;
};

constexpr std::string_view kDetectors = "pellar_navlet.engine.anomaly_detection.detectors";

// A class may stand in several groups, as ZScoreTest does. MissingValuesTest is listed only under
// univariate_tests, so from the detectors prefix it is found through the subgroup search.
constexpr Group kGroups[] = {
    {kDetectors,
     {"CorrelationTest", "DateRangeTest", "DominantTypeTest", "IQRTest", "IsolationForestFeatureDetector",
      "IsolationForestTest", "MADTest", "MahalanobisFeatureDetector", "MahalanobisTest", "MedianMADTest",
      "PositiveValueTest", "TypeCheckTest", "ZScoreTest"}},
    {"pellar_navlet.engine.anomaly_detection.detectors.univariate_tests",
     {"DateRangeTest", "DominantTypeTest", "TypeCheckTest", "MedianMADTest", "ZScoreTest", "PositiveValueTest",
      "IQRTest", "MADTest", "MissingValuesTest"}},
    {"pellar_navlet.engine.anomaly_detection.detectors.multivariate_tests",
     {"CorrelationTest", "MahalanobisTest", "IsolationForestTest"}},
    {"pellar_navlet.engine.anomaly_detection.detectors.feature_anomaly_detector",
     {"IsolationForestFeatureDetector", "MahalanobisFeatureDetector"}},
    {kInterpreterGroup,
     {"BaseInterpreter", "RuleInterpreter", "NumericRangeInterpreter", "UnivariateThresholdInterpreter",
      "TypeDominanceInterpreter", "DateRangeInterpreter", "CorrelationInterpreter",
      "MultivariateFeatureAnomalyInterpreter", "MissingValuesInterpreter"}},
};

// Must agree with the constructors: the configuration parser passes the data to the classes listed
// here and calls the others, such as CorrelationInterpreter, without arguments.
constexpr std::string_view kTakesData[] = {"BaseInterpreter",
                                           "RuleInterpreter",
                                           "UnivariateThresholdInterpreter",
                                           "TypeDominanceInterpreter",
                                           "MultivariateFeatureAnomalyInterpreter",
                                           "MissingValuesInterpreter"};

constexpr std::string_view kSuffixes[] = {"univariate_tests", "multivariate_tests", "feature_anomaly_detector"};

const Group* group_named(std::string_view name) {
  for (const Group& group : kGroups) {
    if (group.name == name) return &group;
  }
  // A null result is an ordinary answer, which group_holds accepts, so lookups can be chained
  // without a check.
  return nullptr;
}

bool group_holds(const Group* group, std::string_view class_name) {
  if (group == nullptr) return false;
  for (std::string_view name : group->classes) {
    // Without the empty test, an empty class name would match the unused slots of a shorter group.
    if (!name.empty() && name == class_name) return true;
  }
  return false;
}

struct Operation {
  std::string_view name;
  OperationKind kind;
};

// An operation missing here is refused when a configuration is validated. Operations that exist
// but take no interpreters are listed too, so that they differ from unknown names.
constexpr Operation kOperations[] = {
    {"run_all_from_config", OperationKind::kNotAnAnalysis},
    {"_identify_numerical_features", OperationKind::kNotAnAnalysis},
    {"_identify_categorical_features", OperationKind::kNotAnAnalysis},
    {"_get_relevant_results", OperationKind::kNotAnAnalysis},
    {"analyze_numeric_range_recommendations", OperationKind::kInterpretersAnalysis},
    {"analyze_numerical_outlier_recommendations", OperationKind::kInterpretersAnalysis},
    {"analyze_correlation_results", OperationKind::kResultsAnalysis},
    {"analyze_type_recommendations", OperationKind::kResultsAnalysis},
    {"analyze_date_results", OperationKind::kResultsAnalysis},
    {"consolidate_numerical_interpretations", OperationKind::kInterpretersAnalysis},
    {"analyze_overall_recommendations", OperationKind::kInterpretersAnalysis},
    {"create_data_guardian", OperationKind::kNotAnAnalysis},
};

}  // namespace

// Returns the group that holds the class, which may be longer than the prefix: the detectors path
// with MissingValuesTest gives that path plus ".univariate_tests".
std::optional<std::string> find_class_group(std::string_view module_prefix, std::string_view class_name) {
  if (group_holds(group_named(module_prefix), class_name)) return std::string(module_prefix);
  for (std::string_view suffix : kSuffixes) {
    std::string name = std::string(module_prefix) + "." + std::string(suffix);
    if (group_holds(group_named(name), class_name)) return name;
  }
  return std::nullopt;
}

const std::string_view* registered_classes(std::size_t& count) {
  // Built once, on the first call, and kept for the life of the program, so the returned pointer
  // stays valid.
  static const auto names = [] {
    // The groups hold 23 distinct names: 13 from the first, MissingValuesTest, and 9 interpreters.
    // The loop does not check the size, so this array must grow along with the tables.
    std::array<std::string_view, 24> all{};
    std::size_t size = 0;
    for (const Group& group : kGroups) {
      for (std::string_view name : group.classes) {
        // Counting an empty slot as seen keeps it out of the list.
        bool seen = name.empty();
        for (std::size_t i = 0; i < size && !seen; ++i) seen = all[i] == name;
        if (!seen) all[size++] = name;
      }
    }
    return std::pair{all, size};
  }();
  count = names.second;
  return names.first.data();
}

bool interpreter_takes_data(std::string_view class_name) {
  for (std::string_view name : kTakesData) {
    if (name == class_name) return true;
  }
  return false;
}

std::optional<OperationKind> firewall_operation(std::string_view name) {
  for (const Operation& operation : kOperations) {
    if (operation.name == name) return operation.kind;
  }
  return std::nullopt;
}

bool names_part_of(std::string_view key, const std::vector<std::string>& names) {
  // A case-sensitive substring test: the key "RuleInterpreter_age" belongs to "RuleInterpreter".
  // An empty list of names matches no key.
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return key.find(name) != std::string_view::npos; });
}

}  // namespace pellar::engine::anomaly_detection::data_firewall
