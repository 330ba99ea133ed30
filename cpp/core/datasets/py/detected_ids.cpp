#include "core/datasets/py/detected_ids.hpp"
#include "common/py/checked_objects.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/feature_types_identifiers.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/id_columns.hpp"
#include "core/datasets/kind_lists.hpp"
#include "core/datasets/py/label_numbers.hpp"

namespace pellar::core::datasets::py {

namespace {

bool named_in(nb::handle names, nb::handle label) {
  return !names.is_none() && common::py::sequence_contains(names, label);
}

// Rows the uniqueness test looks at first: codes, categories and most other columns repeat a
// value among them, which settles the question without reading the whole column.
constexpr std::int64_t kFirstRows = 1024;

}  // namespace

bool identifies_rows(nb::handle column) {
  nb::object dtype = column.attr("dtype");
  const std::string kind = common::py::text_of(dtype.attr("kind"));
  const bool integers = kind == "i" || kind == "u";
  if (!integers && kind != "O" && kind != "U" && kind != "S") return false;
  try {
    nb::object first = column.attr("iloc")[common::py::cached_module("builtins").attr("slice")(kFirstRows)];
    if (!common::py::truth(first.attr("is_unique"))) return false;
    if (integers) {
      // A nullable integer column with a missing value leaves some row without an identifier.
      const bool plain = nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"));
      if (!plain && common::py::truth(column.attr("hasnans"))) return false;
      // The detectors take every distinct run of integers for an id; the frame's own hashed
      // uniqueness test gives their answer without boxing each value.
      return common::py::truth(column.attr("is_unique"));
    }
    if (!common::py::truth(column.attr("is_unique"))) return false;
    return common::py::feature_types::is_id(column);
  } catch (nb::python_error& error) {
    // Values that cannot be hashed identify nothing.
    if (error.matches(PyExc_TypeError)) return false;
    throw;
  }
}

nb::list id_features_for(nb::handle cls, nb::handle features, const FactoryOptions& options) {
  if (!options.id_features.is_none()) return common::py::as_list(options.id_features);
  nb::list labels = common::py::as_list(features.attr("columns"));
  std::vector<IdColumnCandidate> candidates(labels.size());
  if (labels.size() > 1) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      nb::handle label = labels[i];
      IdColumnCandidate& candidate = candidates[i];
      candidate.undecided = !named_in(options.cat_features, label) && !named_in(options.cont_features, label) &&
                            !named_in(options.date_features, label) &&
                            !(!options.kept_feature.is_none() && options.kept_feature.equal(label));
      if (candidate.undecided) {
        nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
        candidate.identifies_rows = identifies_rows(features.attr("iloc")[common::py::tuple_of(all_rows, nb::int_(i))]);
      }
    }
  }
  nb::list ids = common::py::new_list();
  std::vector<std::string> shown;
  for (std::size_t position : columns_taken_as_ids(candidates)) {
    ids.append(labels[position]);
    shown.push_back(common::py::utf8_of(nb::repr(labels[position])));
  }
  if (!shown.empty()) {
    static const common::py::Logger simple("pellar_navlet.core.datasets.builders.simple_dataset_builder");
    static const common::py::Logger bias("pellar_navlet.core.datasets.builders.bias_dataset_builder");
    const int is_bias = PyObject_IsSubclass(cls.ptr(), nb::type<BiasDatasetBuilder>().ptr());
    if (is_bias < 0) throw nb::python_error();
    (is_bias == 1 ? bias : simple).warning(ids_taken_message(shown));
  }
  return ids;
}

nb::list without_names(nb::handle categorical, nb::handle ids) {
  LabelNumbers numbers;
  return picked(categorical, positions_not_in(numbers.of(categorical), numbers.of(ids)));
}

}  // namespace pellar::core::datasets::py
