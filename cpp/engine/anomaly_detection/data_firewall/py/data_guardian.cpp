/*
 * Turns recommendation texts into minimum and maximum bounds and checks the columns of a frame
 * against them. `ThresholdGuardian` gets the bounds from the text parser, scans each column with
 * `any_beyond`, and gathers the violations into a single exception. The frame itself is only read.
 */
#include "engine/anomaly_detection/data_firewall/py/data_guardian.hpp"

#include <nanobind/ndarray.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/data_firewall/threshold_text.hpp"

namespace pellar::engine::anomaly_detection::data_firewall::py {
namespace {

using namespace nb::literals;

enum class Side { kBelow, kAbove };

/// Whether any value of `column` lies strictly beyond `bound`: on the buffer for NumPy
/// numeric columns, through pandas' own comparison otherwise (which also refuses columns
/// that cannot be ordered against a number). A missing value never counts.
bool any_beyond(nb::handle column, double bound, Side side) {
  nb::object dtype = column.attr("dtype");
  nb::handle numpy = common::py::cached_module("numpy");
  // Pandas extension dtypes are not NumPy dtypes, so they take the pandas comparison below.
  if (nb::isinstance(dtype, numpy.attr("dtype"))) {
    const auto kind = nb::cast<std::string>(dtype.attr("kind"));
    // Booleans, dates and objects are left to pandas. Integers are widened to float64, so those
    // beyond 2^53 may be rounded before the comparison.
    if (kind == "f" || kind == "i" || kind == "u") {
      nb::object values = numpy.attr("ascontiguousarray")(column.attr("to_numpy")(), "dtype"_a = "float64");
      auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(values);
      // The scan touches no Python object, so other threads may run. Being declared last, the
      // release ends first, and the interpreter lock is held again when `view` and `values` drop
      // their references.
      nb::gil_scoped_release release;
      return data_firewall::any_beyond(std::span<const double>(view.data(), view.shape(0)), bound,
                                       side == Side::kBelow);
    }
  }
  nb::object beyond = side == Side::kBelow ? column.attr("__lt__")(bound) : column.attr("__gt__")(bound);
  return nb::cast<bool>(beyond.attr("any")());
}

}  // namespace

void BaseDataGuardian::apply_recommendations(nb::object) {
  throw common::NotSupported("apply_recommendations is abstract");
}
int BaseDataGuardian::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, data); }
void BaseDataGuardian::clear() { data = nb::object(); }

nb::dict parse_thresholds(nb::handle recommendation) {
  const Thresholds thresholds = data_firewall::parse_thresholds(nb::cast<std::string>(nb::str(recommendation)));
  nb::dict out;
  // A bound the text does not give is left out, so a text without numbers yields an empty
  // dictionary.
  if (thresholds.min) out["min"] = *thresholds.min;
  if (thresholds.max) out["max"] = *thresholds.max;
  return out;
}

void ThresholdGuardian::apply_recommendations(nb::object recommendations) {
  nb::object columns = data.attr("columns");
  std::vector<std::string> violations;
  for (nb::handle item : recommendations.attr("items")()) {
    nb::handle feature = item[0];
    // A recommendation for a column the frame lacks is skipped, not reported.
    if (!common::py::sequence_contains(columns, feature)) continue;
    const Thresholds thresholds = data_firewall::parse_thresholds(nb::cast<std::string>(nb::str(nb::object(item[1]))));
    nb::object column = data[feature];
    const std::string name = nb::cast<std::string>(nb::str(feature));
    // Values equal to a bound pass. With bounds 0 and 10, a column holding -1, 5 and 12 adds two
    // violations, the minimum first.
    if (thresholds.min && any_beyond(column, *thresholds.min, Side::kBelow)) {
      violations.push_back(violation_text(name, *thresholds.min, true));
    }
    if (thresholds.max && any_beyond(column, *thresholds.max, Side::kAbove)) {
      violations.push_back(violation_text(name, *thresholds.max, false));
    }
  }
  // Thrown only after every feature has been checked, so the message lists all violations.
  if (!violations.empty()) throw common::DataValidationError(validation_failure(violations));
}

}  // namespace pellar::engine::anomaly_detection::data_firewall::py
