#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "bindings/nb_common.hpp"
#include "core/measures/measure_registry.hpp"
#include "core/measures/py/measure_rows.hpp"

// A drift measure that exists only in the developers' builds: one registry row and its
// kernel, and nothing else. The tests add it to show that a measure is its row: the scans,
// the trees and the daemon's tests use it with no other part of the library told of it.

namespace pellar::tests {
namespace {

/// The total variation distance of two share lists: half the sum of their differences.
std::optional<double> total_variation(std::span<const double> expected, std::span<const double> actual) {
  if (expected.empty() || actual.empty()) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) sum += std::fabs(expected[i] - actual[i]);
  return 0.5 * sum;
}

nb::object add_total_variation() {
  if (core::measures::find_measure("total_variation") != nullptr) {
    return core::measures::py::library_measure("total_variation");
  }
  core::measures::MeasureRow row;
  row.name = "total_variation";
  row.family = core::measures::MeasureFamily::kDrift;
  row.p_value = false;
  row.bound = core::measures::DefaultBound{0.0, 0.15, core::measures::TestedSide::kUpper};
  row.kernels.shares = &total_variation;
  row.description = "Total variation distance of two share lists (half the sum of their absolute differences).";
  return core::measures::py::install_measure_row(std::move(row));
}

}  // namespace

void bind_test_hooks(nb::module_& module) {
  nb::module_ hooks = module.def_submodule("_test_hooks", "Hooks of the developers' builds, for the tests only.");
  hooks.def("add_total_variation", &add_total_variation,
            "Adds the drift measure 'total_variation' (a registry row and its kernel) once; returns its measure.");
}

}  // namespace pellar::tests
