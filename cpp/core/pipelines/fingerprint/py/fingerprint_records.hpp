#pragma once

#include <cstddef>
#include <tuple>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::fingerprint::py {

// The fingerprint records: plain mutable value records over typed members. Metric,
// FingerPrint, Result and Match are bound as the library's other record classes are
// (core/config/py/record_class.hpp); a CompareResult also keeps the tables and counts
// it derives from its results.

inline constexpr const char* kFingerprintModule = "pellar_navlet.core.pipelines.fingerprint.fingerprint";
/// The key under which the binder holds the `ValidationType` enumeration.
inline constexpr const char* kValidationTypeKey = "fingerprint.ValidationType";

/// A statistic of the fingerprint table: its name, the feature kinds it applies to and the
/// pandas reduction that takes it.
struct Metric {
  nb::object name, types, method;
  static constexpr auto members = std::tuple{&Metric::name, &Metric::types, &Metric::method};
  static constexpr std::size_t required = 3;
};

/// The statistics of one feature (of one group, when grouped).
struct FingerPrint {
  nb::object feature, type, metrics, group = nb::none();
  static constexpr auto members =
      std::tuple{&FingerPrint::feature, &FingerPrint::type, &FingerPrint::metrics, &FingerPrint::group};
  static constexpr std::size_t required = 3;
};

/// One check of a comparison of two fingerprints.
struct Result {
  nb::object description, passed, feature, group = nb::none(), metric = nb::none(), metric_value = nb::none(),
                                           metric_value_other = nb::none();
  static constexpr auto members =
      std::tuple{&Result::description, &Result::passed,       &Result::feature,           &Result::group,
                 &Result::metric,      &Result::metric_value, &Result::metric_value_other};
  static constexpr std::size_t required = 3;
};

/// A grouping of the first table whose number of groups matches the other table's rows.
struct Match {
  nb::object grouping, similarity;
  static constexpr auto members = std::tuple{&Match::grouping, &Match::similarity};
  static constexpr std::size_t required = 2;
};

/// The relation of two tables and the checks of their features, with the checks' tables and
/// counts (made from the results by `compare_result_post_init`).
struct CompareResult {
  nb::object type = nb::none(), results = nb::none(), matching = nb::none();
  nb::object results_df = nb::none(), matching_df = nb::none();
  nb::object passed = nb::none(), failed = nb::none(), total = nb::none();

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

nb::dict result_to_dict(const Result& result);
nb::dict match_to_dict(const Match& match);

/// A new CompareResult of the relation and results, completed.
CompareResult new_compare_result(nb::object type, nb::object results, nb::object matching);

/// The completion step of a CompareResult: the two tables and the counts.
void compare_result_post_init(CompareResult& record);

/// "CompareResult(type=..., matching=..., passed=..., failed=..., total=...)".
nb::str compare_result_text(const CompareResult& record);

/// Equality over the constructor fields (relation, results, matching).
nb::object compare_results_equal(const CompareResult& record, nb::handle other);

/// The notebook summary: header, status line and both tables (cell contents escaped).
nb::str compare_result_html(const CompareResult& record);

}  // namespace pellar::core::pipelines::fingerprint::py
