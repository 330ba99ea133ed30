#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/py/conversions.hpp"
#include "common/py/checked_objects.hpp"
#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/value_order.hpp"
#include "core/datasets/column_extremes.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition_split.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/text_counts.hpp"
#include "core/datasets/py/bounded_cache.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/values_internal.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

nb::object segment(DatasetSegment value) { return segment_object(value); }

[[noreturn]] void unknown_feature(nb::handle name) {
  throw common::InvalidArgument("Unknown feature " + text_of(name));
}

nb::object column_of(nb::handle self, nb::object (BasePandasDatasetMixin::*frame_member)() const,
                     DatasetSegment mask_segment, nb::handle name, nb::handle mask) {
  nb::object frame = (dataset_state(self).*frame_member)();
  nb::object columns = frame.attr("columns");
  const int present = PySequence_Contains(columns.ptr(), name.ptr());
  if (present < 0) PyErr_Clear();
  if (present != 1) unknown_feature(name);
  nb::object column = frame[name];
  if (is_empty_text(mask)) return column;
  return select_rows(column, get_eval(self, segment(mask_segment), mask));
}

bool is_feature_or_target(nb::handle self, nb::handle name) {
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  return common::py::sequence_contains(dataset.feature_names, name) || same(name, dataset.target_name);
}

nb::object segment_values(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  return self.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
}

// The present values of a numeric Series as doubles, or nothing for other columns.
bool numbers_of(nb::handle series, std::vector<double>& present) {
  nb::object owner;
  const std::optional<TableColumn> column = number_column(series, owner);
  if (!column) return false;
  nb::gil_scoped_release release;
  present = present_numbers(column_numbers(*column));
  return true;
}

// A pandas column of date-times of another unit than the nanosecond as one of nanoseconds (its
// time zone kept): pandas rounds a quantile, median or mean to the column's unit, and the
// dates' statistics are those of their nanoseconds on every unit. A column holding an instant
// that nanoseconds cannot hold (an open end written as 9999-12-31, a date before 1678) keeps
// its unit, and its statistics are pandas' in that unit. Other values as they are.
nb::object at_nanoseconds(nb::object values) {
  nb::object dtype = nb::getattr(values, "dtype", nb::none());
  if (dtype.is_none() || !is_datetime_type(dtype) || !nb::hasattr(values, "dt")) return values;
  nb::object dates = values.attr("dt");
  if (nb::cast<std::string>(dates.attr("unit")) == "ns") return values;
  try {
    return dates.attr("as_unit")("ns");
  } catch (nb::python_error& error) {
    if (!error.matches(common::py::cached_module("pandas.errors").attr("OutOfBoundsDatetime").ptr())) throw;
    return values;
  }
}

nb::object python_integer(__int128 value, const TableColumn& column) {
  if (column.type() == ColumnType::kBool) return nb::bool_(value != 0);
  if (value < 0) return nb::int_(static_cast<std::int64_t>(value));
  return nb::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

nb::object extreme(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask, bool maximum) {
  nb::object values = segment_values(self, name, dataset_segment, mask);
  nb::object owner;
  const std::optional<TableColumn> column = number_column(values, owner);
  if (!column) {
    nb::object present = values.attr("dropna")();
    if (nb::len(present) == 0) return nb::float_(NAN);
    return present.attr(maximum ? "max" : "min")();
  }
  if (column->type() == ColumnType::kFloat64) {
    std::optional<double> result;
    {
      nb::gil_scoped_release release;
      result = float_extreme(*column, maximum);
    }
    if (!result) return nb::float_(NAN);
    return nb::float_(*result);
  }
  const auto range = integer_range(*column);
  if (!range) return nb::float_(NAN);
  return python_integer(maximum ? range->second : range->first, *column);
}

// The distinct texts of a column of plain texts (objects or pandas' text type) in Python's
// order, as listed by `sorted`.
nb::list listed_texts(const TableColumn& column, const SortedTexts& sorted) {
  nb::list out = common::py::new_list();
  for (std::int32_t code : sorted.codes) {
    const std::string& text = column.dictionary()[static_cast<std::size_t>(code)];
    out.append(nb::str(text.data(), text.size()));
  }
  return out;
}

// The categories of a text feature from the dataset's own table column at the segment's rows
// (the distinct texts, then the value of the first missing cell), for a dataset cut from one
// frame whose segment values are the built-in ones, without a mask. Nothing otherwise: pandas
// sorts the values.
std::optional<nb::list> source_text_categories(nb::handle self, nb::handle name, nb::handle dataset_segment,
                                               nb::handle mask) {
  nb::handle mixin = nb::type<BasePandasDatasetMixin>();
  for (const char* member :
       {"get_segment_data", "feature", "feature_training", "feature_validation", "feature_testing"}) {
    if (!uses_builtin(self, member, mixin)) return std::nullopt;
  }
  const BasePandasDatasetMixin& state = dataset_state(self);
  // The target's name stands for the target's values, even where a feature has it too.
  if (!is_empty_text(mask) || same(name, state.target_name)) return std::nullopt;
  const TableColumn* column = source_text_column(state, name);
  if (column == nullptr) return std::nullopt;
  const DatasetSegment segment = segment_of(dataset_segment);
  nb::object owner;
  const std::span<const std::int64_t> rows =
      segment == DatasetSegment::ALL ? state.stacked_order().rows
                                     : positions_view(state.positions(static_cast<int>(segment) - 1), owner);
  SortedTexts sorted;
  {
    nb::gil_scoped_release release;
    sorted = sorted_texts(*column, rows);
  }
  nb::list out = listed_texts(*column, sorted);
  if (sorted.first_missing) {
    nb::object values = state.source(BasePandasDatasetMixin::kFeaturesPart)[name];
    out.append(
        missing_category(values, values.attr("iloc")[nb::int_(rows[static_cast<std::size_t>(*sorted.first_missing)])]));
  }
  return out;
}

}  // namespace

nb::object select_rows(nb::handle series, nb::handle mask) { return series[mask]; }

nb::object get_eval(nb::handle self, nb::handle segment_value, nb::handle condition) {
  BasePandasDatasetMixin& dataset = dataset_state(self);
  const DatasetSegment which = segment_of(segment_value);
  Cache& cache = nb::cast<Cache&>(dataset.eval_cache[segment_value]);
  if (nb::object hit = cache.find(condition); hit.is_valid()) return hit;
  if (!nb::isinstance<nb::str>(condition)) throw common::TypeMismatch("A condition must be a text.");
  const std::string text = nb::cast<std::string>(condition);
  const auto tree = parse_condition_cached(text);
  nb::object array;
  // A conjunction whose leading part is cached (a tree node's parent) evaluates only its
  // last clause and joins it with the cached rows.
  const std::size_t cut = last_conjunct_cut(text, *tree);
  if (cut != std::string_view::npos) {
    nb::str prefix(text.data(), cut);
    if (nb::object parent = cache.find(prefix); parent.is_valid()) {
      const auto clause = parse_condition_cached(std::string_view(text).substr(cut + 5));
      Mask rows = segment_condition_mask(dataset, which, *clause);
      const Mask parent_rows = mask_from_python(parent);
      for (std::size_t i = 0; i < rows.size() && i < parent_rows.size(); ++i) rows[i] &= parent_rows[i];
      array = mask_to_numpy(rows);
    }
  }
  if (!array.is_valid()) array = mask_to_numpy(segment_condition_mask(dataset, which, *tree));
  // Masks are shared by every caller (and the prediction cache): nobody may change them.
  array.attr("flags").attr("writeable") = false;
  nb::object mask = pandas().attr("Series")(array, "copy"_a = false);
  cache.set_item(condition, mask);
  return mask;
}

Mask segment_mask(nb::handle self, nb::handle segment_value, nb::handle condition) {
  return mask_from_python(get_eval(self, segment_value, condition));
}

nb::object feature(nb::handle self, nb::handle name, nb::handle mask) {
  // A column of the stacked features is taken alone while the stacked frame is not made.
  if (nb::object column = dataset_state(self).stacked_column(name); column.is_valid()) {
    if (is_empty_text(mask)) return column;
    return select_rows(column, get_eval(self, segment(DatasetSegment::ALL), mask));
  }
  return column_of(self, &BasePandasDatasetMixin::all_features, DatasetSegment::ALL, name, mask);
}

nb::object feature_to_read(nb::handle self, nb::handle name) {
  if (nb::object column = dataset_state(self).stacked_column(name, true); column.is_valid()) return column;
  return feature(self, name, nb::str(""));
}

nb::object feature_training(nb::handle self, nb::handle name, nb::handle mask) {
  return column_of(self, &BasePandasDatasetMixin::x_train, DatasetSegment::TRAINING, name, mask);
}

nb::object feature_validation(nb::handle self, nb::handle name, nb::handle mask) {
  return column_of(self, &BasePandasDatasetMixin::x_valid, DatasetSegment::VALIDATION, name, mask);
}

nb::object feature_testing(nb::handle self, nb::handle name, nb::handle mask) {
  return column_of(self, &BasePandasDatasetMixin::x_test, DatasetSegment::TESTING, name, mask);
}

nb::object get_segment_data(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  const bool masked = !is_empty_text(mask);
  nb::object mask_series;
  if (masked) mask_series = get_eval(self, dataset_segment, mask);
  struct Branch {
    DatasetSegment segment;
    const char* feature;
    const char* target;
  };
  static const Branch branches[] = {
      {DatasetSegment::TRAINING, "feature_training", "target_training"},
      {DatasetSegment::VALIDATION, "feature_validation", "target_validation"},
      {DatasetSegment::TESTING, "feature_testing", "target_testing"},
  };
  const Branch* chosen = nullptr;
  for (const Branch& branch : branches) {
    if (same(dataset_segment, segment(branch.segment))) {
      chosen = &branch;
      break;
    }
  }
  const char* feature_member = chosen != nullptr ? chosen->feature : "feature";
  const char* target_member = chosen != nullptr ? chosen->target : "target";
  if (!same(name, dataset_state(self).target_name)) return self.attr(feature_member)(name, "mask"_a = mask);
  nb::object target = self.attr(target_member);
  return masked ? select_rows(target, mask_series) : target;
}

std::int64_t filter_count(nb::handle self, nb::handle condition, nb::handle dataset_segment) {
  if (is_empty_text(condition)) {
    const BasePandasDatasetMixin& dataset = dataset_state(self);
    switch (segment_of(dataset_segment)) {
      case DatasetSegment::ALL:
        return number_of_samples(dataset);
      case DatasetSegment::TRAINING:
        return dataset.split_rows(0);
      case DatasetSegment::VALIDATION:
        return dataset.split_rows(1);
      case DatasetSegment::TESTING:
        return dataset.split_rows(2);
    }
  }
  return count_set(segment_mask(self, dataset_segment, condition));
}

nb::tuple get_feature_categories(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  if (!is_feature_or_target(self, name)) return nb::tuple();
  if (std::optional<nb::list> texts = source_text_categories(self, name, dataset_segment, mask)) {
    return nb::tuple(*texts);
  }
  nb::object values = segment_values(self, name, dataset_segment, mask);
  // Columns of NumPy numbers are read natively; other columns go to pandas as they are.
  nb::object owner;
  const std::optional<TableColumn> column = number_column(values, owner);
  nb::list distinct = common::py::new_list();
  if (column && column->type() == ColumnType::kFloat64) {
    for (double value : sorted_distinct_numbers(column_numbers(*column))) {
      distinct.append(nb::float_(value));
    }
  } else if (column) {
    for (__int128 value : sorted_distinct_integers(*column)) {
      distinct.append(python_integer(value, *column));
    }
  } else {
    // The distinct values first (in order of first appearance), then the missing ones
    // among them: the first missing value of the column is the first missing distinct one.
    nb::object uniques = pandas().attr("Series")(values.attr("unique")(), "dtype"_a = nb::object(values.attr("dtype")));
    nb::object missing = uniques.attr("isna")();
    nb::object present = uniques[missing.attr("__invert__")()];
    distinct = common::py::ascending_values(present.attr("tolist")());
    if (common::py::truth(missing.attr("any")())) {
      distinct.append(missing_category(values, uniques[missing].attr("iloc")[nb::int_(0)]));
    }
  }
  return nb::tuple(distinct);
}

bool all_identical(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  if (!is_feature_or_target(self, name)) unknown_feature(name);
  // Numeric columns are read in place: one distinct value, a missing value counting as one
  // more (as in the categories), without listing the values.
  nb::object values = segment_values(self, name, dataset_segment, mask);
  nb::object owner;
  if (const std::optional<TableColumn> column = number_column(values, owner)) {
    nb::gil_scoped_release release;
    return all_identical_numbers(*column);
  }
  return nb::len(get_feature_categories(self, name, dataset_segment, mask)) == 1;
}

nb::object median(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  nb::object values = segment_values(self, name, dataset_segment, mask);
  std::vector<double> present;
  if (!numbers_of(values, present)) return at_nanoseconds(values).attr("median")();
  return nb::float_(median_of(present));
}

nb::object mean(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  nb::object values = segment_values(self, name, dataset_segment, mask);
  std::vector<double> present;
  if (!numbers_of(values, present)) return at_nanoseconds(values).attr("mean")();
  return nb::float_(mean_of(present));
}

nb::list quantiles(nb::handle self, nb::handle name, nb::handle quantile_vals, nb::handle dataset_segment,
                   nb::handle mask) {
  nb::object values = segment_values(self, name, dataset_segment, mask);
  std::vector<double> present;
  if (!numbers_of(values, present)) {
    return nb::list(at_nanoseconds(values).attr("quantile")(nb::list(quantile_vals)).attr("tolist")());
  }
  std::vector<double> fractions;
  for (nb::handle fraction : quantile_vals) {
    if (!PyNumber_Check(fraction.ptr()) || PyComplex_Check(fraction.ptr())) {
      throw common::TypeMismatch("A quantile's fraction is a number, not " +
                                 common::py::text_of(nb::type_name(fraction.type())) + ".");
    }
    fractions.push_back(nb::cast<double>(nb::float_(fraction)));
  }
  check_quantile_fractions(fractions);
  nb::list result = common::py::new_list();
  for (double value : quantiles_at(present, fractions)) result.append(nb::float_(value));
  return result;
}

nb::object feature_min(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  return extreme(self, name, dataset_segment, mask, false);
}

nb::object feature_max(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  return extreme(self, name, dataset_segment, mask, true);
}

nb::object feature_combined_std(nb::handle self, nb::handle other_dataset, nb::handle name, nb::handle dataset_segment,
                                nb::handle mask) {
  if (!same(other_dataset.attr("data_backend"), self.attr("data_backend"))) {
    throw common::InvalidArgument("Incompatible dataset backends");
  }
  nb::object mine = segment_values(self, name, dataset_segment, mask);
  nb::object theirs = segment_values(other_dataset, name, dataset_segment, mask);
  std::vector<double> first;
  std::vector<double> second;
  if (numbers_of(mine, first) && numbers_of(theirs, second)) {
    first.insert(first.end(), second.begin(), second.end());
    return nb::float_(population_std_of(first));
  }
  nb::object joined = pandas().attr("concat")(common::py::tuple_of(mine, theirs));
  return joined.attr("std")("ddof"_a = 0);
}

}  // namespace pellar::core::datasets::py
