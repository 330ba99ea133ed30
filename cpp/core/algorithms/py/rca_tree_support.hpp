#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/py/import_cache.hpp"
#include "common/py/nb.hpp"

// What the trees that score a node or a split through Python objects share (the three
// root-cause trees: drift, metric, concept drift; and the bias trees' split sides).

namespace pellar::core::algorithms::py::rca_support {

using namespace nb::literals;

inline nb::object numpy() { return common::py::cached_module("numpy"); }

inline std::string text(nb::handle value) { return nb::borrow<nb::str>(nb::str(value)).c_str(); }

inline std::int64_t count_true(nb::handle mask) { return nb::cast<std::int64_t>(numpy().attr("count_nonzero")(mask)); }

// The two sides of a split over `values`: the rows that meet the condition, and the rows
// the engine's other child holds ("> value" or "!= value"): the other rows with a value, a
// missing value being on neither side.
inline std::pair<nb::object, nb::object> split_sides(nb::handle values, nb::handle split_function,
                                                     nb::handle split_value, const std::string&) {
  nb::object left = numpy().attr("asarray")(split_function(values, split_value), "dtype"_a = "bool");
  nb::object present = numpy().attr("logical_not")(common::py::cached_module("pandas").attr("isna")(values));
  nb::object right = numpy().attr("logical_and")(numpy().attr("logical_not")(left), present);
  return {left, right};
}

// Python's `a > b` on two scores.
inline bool greater(nb::handle a, nb::handle b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

inline bool less(nb::handle a, nb::handle b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// The split score from the two side scores and the base rows on each side: a side alone
// when only it reaches `min_samples`, else the better of the two (left on ties and NaN), a
// None side giving way to the other.
inline nb::object combine(nb::object left, nb::object right, std::int64_t num_lhs, std::int64_t num_rhs,
                          std::int64_t min_samples, bool maximize) {
  const bool left_big = num_lhs >= min_samples;
  const bool right_big = num_rhs >= min_samples;
  if (left_big != right_big) return left_big ? left : right;
  if (left.is_none()) return right;
  if (right.is_none()) return left;
  if (maximize) return greater(right, left) ? right : left;
  return less(right, left) ? right : left;
}

inline nb::object masked(nb::handle values, nb::handle mask) { return values[mask]; }

}  // namespace pellar::core::algorithms::py::rca_support
