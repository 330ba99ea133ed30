#include "core/datasets/py/builder_kinds.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::datasets::py {

namespace {

// The names of a kind setter's argument, as a plain list.
nb::list names_of(nb::handle names) {
  if (nb::isinstance(names, common::py::cached_module("numpy").attr("ndarray"))) {
    return common::py::as_list(names.attr("tolist")());
  }
  return common::py::as_list(names);
}

void check_names(nb::handle feature_names, nb::handle names, common::ErrorKind refusal) {
  nb::object known = common::py::as_set(feature_names);
  nb::list missing;
  for (nb::handle name : names) {
    if (!common::py::sequence_contains(known, name)) {
      known.attr("add")(name);
      missing.append(name);
    }
  }
  if (missing.size() > 0) {
    throw common::Error("The features " + set_notation(missing) + " are not in the set", refusal);
  }
}

void replace_in_place(nb::list list, nb::handle names) {
  list.attr("clear")();
  list.attr("extend")(names);
}

}  // namespace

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
  const int exact = PyObject_RichCompareBool(total.ptr(), nb::float_(1.0).ptr(), Py_EQ);
  if (exact < 0) throw nb::python_error();
  if (exact == 1) {
    // Proportions that already sum to one are kept as the caller's own object.
    splits = nb::borrow(proportions);
  } else {
    nb::list stored;
    for (nb::handle proportion : given) {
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
  check_names(feature_names, names, refusal_);
  // Continuous names are kept once each; the other kinds keep what they are given.
  if (kind == FeatureKind::kContinuous) {
    names = common::py::as_list(common::py::cached_module("builtins").attr("dict").attr("fromkeys")(names));
  }
  nb::list& assigned = kind_list(kind);
  replace_in_place(assigned, names);
  nb::list others;
  for (FeatureKind other :
       {FeatureKind::kContinuous, FeatureKind::kCategorical, FeatureKind::kId, FeatureKind::kDate}) {
    if (other != kind) others.append(kind_list(other));
  }
  ensure_mutual_exclusion(assigned, others);
  if (kind != FeatureKind::kCategorical && kind != FeatureKind::kContinuous) return;
  // Every feature of no kind yet becomes the opposite kind.
  nb::object listed = common::py::as_set(assigned);
  listed.attr("update")(id_features);
  listed.attr("update")(date_features);
  nb::list outside;
  for (nb::handle feature : feature_names) {
    if (!common::py::sequence_contains(listed, feature)) {
      listed.attr("add")(feature);
      outside.append(feature);
    }
  }
  replace_in_place(kind_list(kind == FeatureKind::kCategorical ? FeatureKind::kContinuous : FeatureKind::kCategorical),
                   outside);
}

}  // namespace pellar::core::datasets::py
