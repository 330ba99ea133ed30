#pragma once

#include "common/py/nb.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::engine::implementations::pellar_tests::native::py {

inline constexpr const char* kUnivariateModule = "pellar_navlet.engine.implementations.pellar_tests.native.univariate";

// The native test "z_score": in every numeric column of a scanned table, the values whose
// z-score lies farther from zero than the threshold; one issue per column that has such
// values and one summary row per numeric column. Columns are tested in parallel.
class ZScore : public interfaces::py::PellarV2Test {
 public:
  static constexpr const char* kName = "z_score";

  /// (None, issues table, issue summary table) for the table of the data state `dataset`.
  nb::object call(nb::handle dataset, double threshold) const;

  /// The names of the table's numeric columns (integers, floats, booleans), in column order.
  static nb::list get_relevant_columns(nb::handle data);
};

}  // namespace pellar::engine::implementations::pellar_tests::native::py
