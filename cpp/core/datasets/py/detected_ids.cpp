#include "core/datasets/py/detected_ids.hpp"
#include "common/py/checked_objects.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/feature_types_identifiers.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/id_columns.hpp"
#include "core/datasets/kind_lists.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/label_numbers.hpp"

namespace pellar::core::datasets::py {

namespace {

bool named_in(nb::handle names, nb::handle label) {
  return !names.is_none() && common::py::sequence_contains(names, label);
}

// Rows the uniqueness test looks at first: codes, categories and most other columns repeat a
// value among them, which settles the question without reading the whole column.
constexpr std::int64_t kFirstRows = 1024;

// The first rows of a column: how many, and how many distinct values they hold (a missing
// value counted once), or that their values cannot be hashed. Read once per column.
struct FirstRows {
  std::int64_t rows = 0;
  std::int64_t distinct = 0;
  bool hashable = true;
  bool unique() const { return hashable && distinct == rows; }
};

FirstRows first_rows_of(nb::handle column) {
  FirstRows first;
  nb::object head = column.attr("iloc")[common::py::cached_module("builtins").attr("slice")(kFirstRows)];
  first.rows = static_cast<std::int64_t>(nb::len(head));
  try {
    first.distinct = nb::cast<std::int64_t>(head.attr("nunique")(nb::arg("dropna") = false));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    first.hashable = false;
  }
  return first;
}

const FirstRows& first_rows(nb::handle column, std::optional<FirstRows>& known) {
  if (!known) known = first_rows_of(column);
  return *known;
}

// Integers and texts are the values that can identify records.
bool identifying_kind(const std::string& kind) {
  return kind == "i" || kind == "u" || kind == "O" || kind == "U" || kind == "S";
}

// `identifies_rows`, with the column's first rows once read (`first`).
bool identifies_rows(nb::handle column, std::optional<FirstRows>& first) {
  nb::object dtype = column.attr("dtype");
  const std::string kind = common::py::text_of(dtype.attr("kind"));
  if (!identifying_kind(kind)) return false;
  if (!first_rows(column, first).unique()) return false;
  try {
    if (kind == "i" || kind == "u") {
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

// Whether a column that repeats some values may yet identify the records of a table that holds
// some of them twice: integers or texts, most of whose first rows are distinct.
bool may_identify_copied_records(nb::handle column, std::optional<FirstRows>& first) {
  if (!identifying_kind(common::py::text_of(column.attr("dtype").attr("kind")))) return false;
  const FirstRows& head = first_rows(column, first);
  return head.hashable && 2 * head.distinct > head.rows;
}

// Whether one of the columns holds a distinct value in every row (a missing value counted
// once, as the frame's row comparison counts it): then no row repeats another whole, which
// is settled without hashing the rows. The first rows are looked at before the whole column.
bool some_column_distinct(const std::vector<nb::object>& columns, std::vector<std::optional<FirstRows>>& firsts) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!first_rows(columns[i], firsts[i]).unique()) continue;
    try {
      if (common::py::truth(columns[i].attr("is_unique"))) return true;
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_TypeError)) throw;
    }
  }
  return false;
}

// The candidates at `positions` that identify the records of `features` (whose columns are
// `columns`) once the rows that repeat another row whole are read once: an export that wrote
// some customers twice keeps its customer number an id.
void judge_copied_records(nb::handle features, const std::vector<nb::object>& columns,
                          std::vector<std::optional<FirstRows>>& firsts, const std::vector<std::size_t>& positions,
                          std::vector<IdColumnCandidate>& candidates) {
  if (some_column_distinct(columns, firsts)) return;
  nb::object copies;
  try {
    copies = features.attr("duplicated")();
  } catch (nb::python_error& error) {
    // Cells that cannot be hashed repeat nothing the frame can tell.
    if (error.matches(PyExc_TypeError)) return;
    throw;
  }
  const std::int64_t rows = static_cast<std::int64_t>(nb::len(copies));
  const std::int64_t copied = nb::cast<std::int64_t>(copies.attr("sum")());
  if (copied == 0) return;
  nb::object kept = copies.attr("__invert__")();
  for (std::size_t position : positions) {
    nb::handle column = columns[position];
    const auto present = nb::cast<std::int64_t>(column.attr("count")());
    const auto distinct = nb::cast<std::int64_t>(column.attr("nunique")());
    if (!identifies_copied_records(rows, present, distinct, rows - copied)) continue;
    std::optional<FirstRows> unread;
    candidates[position].identifies_rows = identifies_rows(column[kept], unread);
  }
}

}  // namespace

bool identifies_rows(nb::handle column) {
  std::optional<FirstRows> first;
  return identifies_rows(column, first);
}

nb::list id_features_for(nb::handle cls, nb::handle features, const FactoryOptions& options) {
  if (!options.id_features.is_none()) return common::py::as_list(options.id_features);
  return id_features_for(cls, features, frame_columns(features), options);
}

nb::list id_features_for(nb::handle cls, nb::handle features, const std::vector<nb::object>& columns,
                         const FactoryOptions& options) {
  if (!options.id_features.is_none()) return common::py::as_list(options.id_features);
  nb::list labels = common::py::as_list(features.attr("columns"));
  std::vector<IdColumnCandidate> candidates(labels.size());
  std::vector<std::size_t> repeating;
  std::vector<std::optional<FirstRows>> firsts(columns.size());
  if (labels.size() > 1) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      nb::handle label = labels[i];
      IdColumnCandidate& candidate = candidates[i];
      candidate.undecided = !named_in(options.cat_features, label) && !named_in(options.cont_features, label) &&
                            !named_in(options.date_features, label) &&
                            !(!options.kept_feature.is_none() && options.kept_feature.equal(label));
      if (candidate.undecided) {
        nb::handle column = columns[i];
        candidate.identifies_rows = identifies_rows(column, firsts[i]);
        if (!candidate.identifies_rows && may_identify_copied_records(column, firsts[i])) repeating.push_back(i);
      }
    }
  }
  if (!repeating.empty()) judge_copied_records(features, columns, firsts, repeating, candidates);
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
