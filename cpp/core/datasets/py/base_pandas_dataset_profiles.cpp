#include <nanobind/ndarray.h>

#include <optional>
#include <span>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/data_profile.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/datasets/py/values_internal.hpp"
#include "core/datasets/column_profiles.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/histogram_bins.hpp"
#include "core/datasets/table.hpp"
#include "core/datasets/text_counts.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle numpy() { return common::py::cached_module("numpy"); }

// A column in pandas' nullable types. NumPy's casts warn of floats that no integer holds
// (infinite or huge values, which the conversion tests for being whole); the conversion
// answers them as floats, so the warning says nothing here.
nb::object converted(nb::handle column) {
  nb::object quiet = numpy().attr("errstate")("invalid"_a = "ignore", "over"_a = "ignore");
  quiet.attr("__enter__")();
  nb::object result;
  try {
    result = column.attr("convert_dtypes")();
  } catch (...) {
    quiet.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
  quiet.attr("__exit__")(nb::none(), nb::none(), nb::none());
  return result;
}

nb::object feature_type(FeatureType kind) { return nb::cast(kind); }

// A histogram as the datasets answer it: [labels, counts].
nb::list histogram_pair(nb::list labels, nb::list values) {
  nb::list result = common::py::new_list();
  result.append(labels);
  result.append(values);
  return result;
}

nb::object kind_of(nb::handle self, nb::handle column) {
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  if (same(column, dataset.target_name)) {
    return feature_type(dataset.target_categorical ? FeatureType::Categorical : FeatureType::Continuous);
  }
  if (same(column, dataset.prediction_name)) {
    return feature_type(dataset.prediction_categorical ? FeatureType::Categorical : FeatureType::Continuous);
  }
  return feature_type(feature_kind(self, column));
}

// One pass of a data profile: its condition and, unless it covers all rows, the positions
// of its rows.
struct ProfilePass {
  nb::object condition;
  nb::object rows;  // an int64 array, or unset for all rows
};

// The condition that names the group of `value` in the column `name`: a text quoted, any
// other value as Python writes it.
nb::object group_condition(const std::string& name, nb::handle value) {
  std::string condition = "\"" + name + "\" = ";
  if (nb::isinstance<nb::str>(value)) {
    condition += "\"" + nb::cast<std::string>(value) + "\"";
  } else {
    condition += nb::cast<std::string>(common::py::to_str(value));
  }
  return nb::str(condition.c_str());
}

// The groups of the column `group_by` of `data` told apart natively, or nothing when only
// pandas tells its values apart.
std::optional<std::vector<ValueGroup>> native_groups(nb::handle data, nb::handle group_by) {
  nb::object group = data[group_by];
  if (!nb::isinstance(group, pandas().attr("Series"))) return std::nullopt;
  FrameTable table;
  add_columns(table, group);
  return value_groups(table.table->column(0));
}

// The passes of a profile: all rows, or one per value of the column `group_by` in order of
// first appearance (from `groups` when told apart natively, else as pandas factorises it).
std::vector<ProfilePass> profile_passes(nb::handle data, nb::handle group_by,
                                        const std::optional<std::vector<ValueGroup>>& groups) {
  std::vector<ProfilePass> passes;
  if (group_by.is_none()) {
    passes.push_back({nb::none(), nb::object()});
    return passes;
  }
  nb::object group = data[group_by];
  const std::string name = nb::cast<std::string>(common::py::to_str(group_by));
  if (groups) {
    for (const ValueGroup& value : *groups) {
      passes.push_back({group_condition(name, group.attr("iloc")[nb::int_(value.first_row)]), int64_numpy(value.rows)});
    }
    return passes;
  }
  nb::object codes = pandas().attr("factorize")(group)[nb::int_(0)];
  nb::object is_missing = pandas().attr("isna");
  std::int64_t code = 0;
  for (nb::handle value : group.attr("unique")()) {
    // A missing value equals nothing: its pass holds no rows.
    nb::object rows = common::py::truth(is_missing(value)) ? int64_numpy({})
                                                           : numpy().attr("flatnonzero")(codes.attr("__eq__")(code++));
    passes.push_back({group_condition(name, value), rows});
  }
  return passes;
}

// The counts of a text feature of a dataset whose splits hold each row of its source frame
// once, from its table column: the texts in order of first appearance in the stacked rows,
// as `value_counts(sort=False)` of the stacked column lists them. Nothing when the feature
// is no object column of texts in the table.
std::optional<nb::list> text_histogram(const BasePandasDatasetMixin& state, nb::handle name) {
  const TableColumn* found = source_text_column(state, name);
  if (found == nullptr) return std::nullopt;
  const TableColumn& column = *found;
  const std::span<const std::int64_t> rows = state.stacked_order().rows;
  TextCounts counted;
  {
    nb::gil_scoped_release release;
    counted = first_appearance_counts(column, rows);
  }
  nb::list texts = common::py::new_list();
  nb::list numbers = common::py::new_list();
  for (std::int32_t code : counted.order) {
    const std::string& text = column.dictionary()[static_cast<std::size_t>(code)];
    texts.append(nb::str(text.data(), text.size()));
    numbers.append(nb::int_(counted.counts[static_cast<std::size_t>(code)]));
  }
  return histogram_pair(texts, numbers);
}

// The histogram of a feature held as a pandas categorical column, from the source frame's
// codes where the dataset's splits hold each source row once: every category in its order
// with its number of rows, as `value_counts(sort=False)` counts it whatever the rows' order.
std::optional<nb::list> category_histogram(const BasePandasDatasetMixin& state, nb::handle name) {
  if (!state.covers_source() || !source_feature_position(state, name)) return std::nullopt;
  nb::object column = state.source(BasePandasDatasetMixin::kFeaturesPart)[name];
  if (!nb::isinstance(column.attr("dtype"), pandas().attr("CategoricalDtype"))) return std::nullopt;
  nb::object accessor = column.attr("cat");
  nb::object codes = numpy().attr("ascontiguousarray")(accessor.attr("codes").attr("to_numpy")(), "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(codes);
  nb::object categories = accessor.attr("categories");
  std::vector<std::int64_t> counts(nb::len(categories), 0);
  {
    nb::gil_scoped_release release;
    const std::int64_t* code = view.data();
    for (std::size_t i = 0; i < view.shape(0); ++i) {
      if (code[i] >= 0) ++counts[static_cast<std::size_t>(code[i])];
    }
  }
  nb::list labels = common::py::new_list();
  nb::list numbers = common::py::new_list();
  nb::object encoded = nb::bool_(true);
  std::size_t at = 0;
  for (nb::handle category : categories) {
    labels.append(str_index(category, encoded));
    numbers.append(nb::int_(counts[at++]));
  }
  return histogram_pair(labels, numbers);
}

}  // namespace

bool uses_builtin(nb::handle self, const char* name, nb::handle owner) {
  nb::object own = nb::getattr(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())), name);
  return own.is(nb::getattr(owner, name));
}

std::optional<std::size_t> source_feature_position(const BasePandasDatasetMixin& state, nb::handle name) {
  if (!state.cut_from_source()) return std::nullopt;
  nb::object labels = state.source(BasePandasDatasetMixin::kFeaturesPart).attr("columns");
  std::size_t position = 0;
  bool found = false;
  for (nb::handle label : labels) {
    if (label.equal(name)) {
      if (found) return std::nullopt;  // a label used twice is a frame, not a column
      found = true;
    } else if (!found) {
      ++position;
    }
  }
  if (!found || position >= state.table.table->size()) return std::nullopt;
  return position;
}

const TableColumn* source_feature_column(const BasePandasDatasetMixin& state, nb::handle name) {
  if (!state.covers_source()) return nullptr;
  const std::optional<std::size_t> position = source_feature_position(state, name);
  return position ? &state.table.table->column(*position) : nullptr;
}

const TableColumn* source_text_column(const BasePandasDatasetMixin& state, nb::handle name) {
  const TableColumn* column = source_feature_column(state, name);
  if (column == nullptr || column->type() != ColumnType::kCategorical || !column->plain_texts()) return nullptr;
  return column;
}

std::optional<FeatureNumbers> feature_numbers(const BasePandasDatasetMixin& state, nb::handle name,
                                              DatasetSegment segment) {
  const bool all_rows = segment == DatasetSegment::ALL;
  if (all_rows && state.stacked_made(BasePandasDatasetMixin::kFeaturesPart)) return std::nullopt;
  const TableColumn* column = source_feature_column(state, name);
  if (column == nullptr) return std::nullopt;
  const StorageKind kind = column->source_kind();
  if (kind != StorageKind::kSigned && kind != StorageKind::kUnsigned && kind != StorageKind::kFloat) {
    return std::nullopt;
  }
  nb::object owner;
  std::span<const std::int64_t> rows;
  bool in_order = false;
  if (all_rows) {
    rows = state.stacked_order().rows;
    in_order = state.stacked_order().in_source_order;
  } else {
    rows = positions_view(state.positions(static_cast<int>(segment) - 1), owner);
  }
  FeatureNumbers out;
  out.column = column;
  const double* in_place = column->contiguous_float64();
  if (in_order && in_place != nullptr) {
    out.values = std::span<const double>(in_place, rows.size());
    return out;
  }
  auto gathered = std::make_shared<std::vector<double>>();
  {
    nb::gil_scoped_release release;
    *gathered = column_numbers(*column, rows);
  }
  out.values = *gathered;
  out.storage = std::move(gathered);
  return out;
}

nb::object get_feature_profile(nb::handle self, nb::handle afeature, nb::handle feature_vals, nb::handle atype,
                               nb::handle condition) {
  return feature_profile_from_values(afeature, feature_vals, atype, number_of_samples(dataset_state(self)), condition);
}

nb::object generate_data_profile(nb::handle self, nb::handle group_by) {
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  nb::object name = dataset.name;
  nb::object profile = common::py::held_object(kDataProfileKey)("name"_a = name.is_none() ? nb::str("") : name,
                                                                "hash"_a = dataset.overall_checksum);
  nb::object data = dataset.all_data();
  nb::list columns = common::py::as_list(data.attr("columns"));
  std::vector<nb::object> kinds;
  for (nb::handle column : columns) kinds.push_back(kind_of(self, column));
  // The built-in profile reads the frame into a table once and summarises every column in
  // each pass natively; an override gets the plain lists it expects.
  const bool plain_lists = !uses_builtin(self, "get_feature_profile", nb::type<BasePandasDatasetMixin>());
  std::optional<std::vector<ValueGroup>> groups;
  if (!plain_lists) groups = group_by.is_none() ? std::vector<ValueGroup>() : native_groups(data, group_by);
  const std::vector<ProfilePass> passes = profile_passes(data, group_by, groups);
  std::vector<std::optional<NumberSummary>> summaries;
  std::vector<std::optional<DateSummary>> dates;
  if (groups) {
    const FrameTable table = frame_table(data);
    std::vector<FeatureType> kind_values;
    for (const nb::object& kind : kinds) kind_values.push_back(nb::cast<FeatureType>(kind));
    nb::gil_scoped_release release;
    summaries = profile_summaries(*table.table, kind_values, *groups);
    dates = date_summaries(*table.table, kind_values, *groups);
  }
  const std::int64_t samples = number_of_samples(dataset);
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  nb::object iloc = data.attr("iloc");
  // A target given as a Series without a name is still the dataset's target: its profile
  // carries the target's name (the joined frame labels such a Series 0, the first unnamed
  // column); another label that is not a text is profiled by its text.
  nb::object target_label = nb::getattr(dataset.all_target(), "name", nb::none());
  if (target_label.is_none()) target_label = nb::int_(0);
  auto profile_name = [&](nb::handle label) -> nb::object {
    if (nb::isinstance<nb::str>(label)) return nb::borrow(label);
    if (nb::isinstance<nb::str>(dataset.target_name) && label.equal(target_label)) return dataset.target_name;
    return nb::str(label);
  };
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    const ProfilePass& part = passes[pass];
    for (std::size_t position = 0; position < columns.size(); ++position) {
      nb::object column = profile_name(columns[position]);
      if (!summaries.empty()) {
        const std::size_t entry = pass * columns.size() + position;
        const std::int64_t divisor = part.rows.is_valid() ? static_cast<std::int64_t>(nb::len(part.rows)) : samples;
        if (const std::optional<NumberSummary>& summary = summaries[entry]) {
          profile.attr("add_feature_profile")(
              feature_profile_record(column, kinds[position], *summary, divisor, part.condition));
          continue;
        }
        if (const std::optional<DateSummary>& summary = dates[entry]) {
          profile.attr("add_feature_profile")(
              date_profile_record(column, kinds[position], *summary, divisor, part.condition));
          continue;
        }
      }
      // What the table does not summarise is profiled by the dataset from the column's values.
      nb::object values = iloc[common::py::tuple_of(all_rows, position)];
      if (part.rows.is_valid()) values = values.attr("iloc")[part.rows];
      if (plain_lists) values = values.attr("tolist")();
      profile.attr("add_feature_profile")(
          self.attr("get_feature_profile")(column, values, kinds[position], "condition"_a = part.condition));
    }
  }
  return profile;
}

HistogramBins histogram_bins(const ColumnSummary& summary, nb::handle bins) {
  HistogramBins out;
  out.encoded = summary.distinct <= kMaximumEncodedValues && summary.whole;
  nb::object number_of_bins = out.encoded ? nb::int_(summary.distinct) : nb::borrow(bins);
  const auto count = nb::cast<std::int64_t>(nb::steal(PyNumber_Index(number_of_bins.ptr())));
  if (std::optional<CutBins> cut = cut_extremes(summary.minimum, summary.maximum, count)) {
    out.edges = std::move(cut->edges);
    for (std::size_t i = 0; i + 1 < cut->breaks.size(); ++i) {
      out.labels.append(nb::str(bin_label(cut->breaks[i], cut->breaks[i + 1], out.encoded).c_str()));
    }
    return out;
  }
  // Edges that repeat: pandas refuses them, with its own message.
  nb::list extremes = common::py::new_list();
  extremes.append(nb::float_(summary.minimum));
  extremes.append(nb::float_(summary.maximum));
  pandas().attr("cut")(pandas().attr("Series")(extremes), number_of_bins, "retbins"_a = true,
                       "include_lowest"_a = true);
  throw common::InvalidArgument("Bin edges must be unique.");
}

namespace {

// Where pandas counts the values of a numeric histogram instead: each value when only
// infinite or huge values are present (nothing forms edges), or on the edges the caller
// gives for values that are not encoded.
enum class PandasCounts { kNone, kEachValue, kOnGivenEdges };

// The histogram [labels, counts] of numbers (NaN missing) counted natively, or an empty one
// with `left` set where pandas counts them.
nb::list numbers_histogram(std::span<const double> numbers, nb::handle bins, PandasCounts& left) {
  ColumnSummary summary;
  {
    nb::gil_scoped_release release;
    summary = summarise_column(numbers, kMaximumEncodedValues);
  }
  left = PandasCounts::kNone;
  nb::list values = common::py::new_list();
  // No value present: no bin can be formed, and there is nothing to count.
  if (summary.present == 0) return histogram_pair(nb::list(), values);
  const bool encoded = summary.distinct <= kMaximumEncodedValues && summary.whole;
  if (summary.in_range == 0) {
    left = PandasCounts::kEachValue;
  } else if (!encoded && !nb::isinstance<nb::int_>(bins)) {
    left = PandasCounts::kOnGivenEdges;
  }
  if (left != PandasCounts::kNone) return histogram_pair(nb::list(), values);
  HistogramBins binned = histogram_bins(summary, bins);
  std::vector<std::int64_t> counts;
  {
    nb::gil_scoped_release release;
    counts = bin_counts(numbers, binned.edges);
  }
  for (std::int64_t count : counts) values.append(nb::int_(count));
  return histogram_pair(binned.labels, values);
}

// The histogram of an integer feature of a dataset whose splits hold each source row once,
// from its table column at the stacked rows (the numbers pandas' nullable integers hold
// once the stacked frame is converted), or nothing for any other feature or where pandas
// counts the values.
std::optional<nb::list> integer_histogram(const BasePandasDatasetMixin& state, nb::handle name, nb::handle bins) {
  const std::optional<FeatureNumbers> numbers = feature_numbers(state, name, DatasetSegment::ALL);
  if (!numbers) return std::nullopt;
  const StorageKind kind = numbers->column->source_kind();
  if (kind != StorageKind::kSigned && kind != StorageKind::kUnsigned) return std::nullopt;
  PandasCounts left = PandasCounts::kNone;
  nb::list result = numbers_histogram(numbers->values, bins, left);
  if (left != PandasCounts::kNone) return std::nullopt;
  return result;
}

}  // namespace

nb::list column_histogram(nb::handle column, nb::handle bins) {
  nb::object dtype = column.attr("dtype");
  nb::object present = column.attr("dropna")();
  const bool numeric = nb::cast<bool>(pandas().attr("api").attr("types").attr("is_numeric_dtype")(dtype));
  auto counted = [&](nb::handle counts, bool encoded) {
    nb::object flag = nb::bool_(encoded);
    nb::list labels = common::py::new_list();
    nb::list values = common::py::new_list();
    for (nb::handle key : counts.attr("index")) labels.append(str_index(key, flag));
    for (nb::handle value : counts.attr("tolist")()) values.append(nb::int_(value));
    return histogram_pair(labels, values);
  };
  if (nb::cast<std::string>(dtype.attr("name")) == "object" || !numeric) {
    return counted(present.attr("value_counts")("sort"_a = false), true);
  }
  nb::object numbers = numpy().attr("ascontiguousarray")(present.attr("to_numpy")("dtype"_a = "float64"));
  auto array = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(numbers);
  PandasCounts left = PandasCounts::kNone;
  nb::list result = numbers_histogram(std::span<const double>(array.data(), array.shape(0)), bins, left);
  if (left == PandasCounts::kEachValue) return counted(present.attr("value_counts")("sort"_a = false), true);
  if (left == PandasCounts::kOnGivenEdges) {
    return counted(present.attr("value_counts")("bins"_a = bins, "sort"_a = false), false);
  }
  return result;
}

nb::list histogram(nb::handle self, nb::handle feature_name, nb::handle bins) {
  nb::object column;
  const bool mixin_frame = uses_builtin(self, "to_dataframe", nb::type<BasePandasDatasetMixin>());
  const bool bias_frame = !mixin_frame && uses_builtin(self, "to_dataframe", nb::type<BiasPandasDataset>());
  if (bias_frame && same(feature_name, self.attr("protected_name"))) {
    column = converted(pandas().attr("Series")(stacked_protected(self).attr("to_numpy")()));
  } else if (mixin_frame || bias_frame) {
    // Only the asked column is converted, as the whole-frame conversion would convert it;
    // a feature column is taken alone while the stacked frames are not made.
    const BasePandasDatasetMixin& state = dataset_state(self);
    if (std::optional<nb::list> counted = text_histogram(state, feature_name)) return *counted;
    if (std::optional<nb::list> counted = integer_histogram(state, feature_name, bins)) return *counted;
    if (std::optional<nb::list> counted = category_histogram(state, feature_name)) return *counted;
    if (nb::object alone = state.stacked_column(feature_name); alone.is_valid()) {
      column = converted(alone);
    } else {
      nb::object data = state.all_data();
      if (common::py::sequence_contains(data.attr("columns"), feature_name)) {
        column = converted(data[feature_name]);
      }
    }
  } else {
    nb::object frame = self.attr("to_dataframe")();
    if (common::py::sequence_contains(frame.attr("columns"), feature_name)) column = frame[feature_name];
  }
  if (!column.is_valid()) {
    throw common::InvalidArgument("No feature, protected feature, prediction or target " +
                                  nb::cast<std::string>(common::py::to_str(feature_name)) + " in dataset.");
  }
  return column_histogram(column, bins);
}

}  // namespace pellar::core::datasets::py
