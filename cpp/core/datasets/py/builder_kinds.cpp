/*
 * Sorts a builder's feature names into four kind lists and stores its split proportions with their
 * seed. set_kind turns the names into numbers, lets assign_kind decide on the numbers alone, and
 * writes the result back into the same Python lists. Its check for unknown names comes before the
 * first write, so a refused call leaves the lists as they were.
 */
#include "core/datasets/py/builder_kinds.hpp"
#include "common/py/checked_objects.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/datasets/py/values_internal.hpp"

#include <array>
#include <span>
#include <vector>

namespace pellar::core::datasets::py {

namespace {

// The names of a kind setter's argument, as a plain list.
nb::list names_of(nb::handle names) {
  // tolist turns array elements into plain Python values, where listing the array directly would
  // give numpy scalars.
  if (nb::isinstance(names, common::py::cached_module("numpy").attr("ndarray"))) {
    return common::py::as_list(names.attr("tolist")());
  }
  return common::py::as_list(names);
}

// The list is emptied before names is read, so names must be a separate object; passing the list
// itself would leave it empty.
void replace_in_place(nb::list list, nb::handle names) {
  list.attr("clear")();
  list.attr("extend")(names);
}

}  // namespace

// New list objects are bound here, so a reference taken before a reset no longer follows the
// builder, unlike one held across set_kind.
void BuilderKinds::reset_kinds() {
  feature_names = nb::list();
  categorical_features = nb::list();
  continuous_features = nb::list();
  date_features = nb::list();
  id_features = nb::list();
  splits = nb::tuple();
}

void BuilderKinds::set_splits(nb::handle proportions, nb::handle seed) {
  nb::list given = common::py::as_list(proportions);
  nb::object total = nb::int_(0);
  for (nb::handle proportion : given) total = total + nb::borrow(proportion);
  // The comparison is exact, with no tolerance for rounding. Proportions (6, 2, 2) sum to 10 and
  // are stored as (0.6, 0.2, 0.2).
  const int exact = PyObject_RichCompareBool(total.ptr(), nb::float_(1.0).ptr(), Py_EQ);
  if (exact < 0) throw nb::python_error();
  if (exact == 1) {
    // Proportions that already sum to one are kept as the caller's own object.
    splits = nb::borrow(proportions);
  } else {
    nb::list stored = common::py::new_list();
    for (nb::handle proportion : given) {
      // Python numbers that sum to 0 raise here, before splits or random_seed has been changed.
      nb::object quotient = nb::steal(PyNumber_TrueDivide(proportion.ptr(), total.ptr()));
      if (!quotient.is_valid()) throw nb::python_error();
      stored.append(quotient);
    }
    splits = common::py::as_tuple(stored);
  }
  random_seed = nb::borrow(seed);
}

nb::list& BuilderKinds::kind_list(FeatureKind kind) {
  switch (kind) {
    case FeatureKind::kCategorical:
      return categorical_features;
    case FeatureKind::kContinuous:
      return continuous_features;
    case FeatureKind::kId:
      return id_features;
    case FeatureKind::kDate:
      return date_features;
  }
  return categorical_features;
}

void BuilderKinds::set_kind(FeatureKind kind, nb::handle value) {
  nb::list names = names_of(value);
  nb::list features = common::py::as_list(feature_names);
  // One numbering serves all the lists, so that equal labels get equal numbers and can be matched
  // across them.
  LabelNumbers numbers;
  const std::vector<std::int64_t> name_numbers = numbers.of(names);
  const std::vector<std::int64_t> feature_numbers = numbers.of(features);
  std::array<nb::list, kFeatureKinds> lists;
  std::array<std::vector<std::int64_t>, kFeatureKinds> list_numbers;
  std::array<std::span<const std::int64_t>, kFeatureKinds> list_views;
  // The casts from k rely on the kinds being numbered from 0 without gaps. lists[k] refers to the
  // builder's own list, not to a copy.
  for (std::size_t k = 0; k < kFeatureKinds; ++k) {
    lists[k] = kind_list(static_cast<FeatureKind>(k));
    list_numbers[k] = numbers.of(lists[k]);
    list_views[k] = list_numbers[k];
  }
  const KindChange change = assign_kind(kind, name_numbers, feature_numbers, list_views);
  if (!change.unknown.empty()) {
    throw common::Error("The features " + set_notation(picked(names, change.unknown)) + " are not in the set",
                        refusal_);
  }
  replace_in_place(kind_list(kind), picked(names, change.assigned));
  for (std::size_t k = 0; k < kFeatureKinds; ++k) {
    if (k != static_cast<std::size_t>(kind)) {
      replace_in_place(kind_list(static_cast<FeatureKind>(k)), picked(lists[k], change.kept[k]));
    }
  }
  // This comes after the loop because it overrides what the loop kept for the opposite kind. With
  // plain features a, b, c, making a categorical leaves b and c continuous.
  if (change.sets_opposite) replace_in_place(kind_list(opposite_kind(kind)), picked(features, change.opposite));
}

}  // namespace pellar::core::datasets::py
