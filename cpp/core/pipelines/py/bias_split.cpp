/*
 * Turns the split under analysis into arrays, codes, row flags and row positions that C++ code can
 * work on. BiasDataset chooses once, when built, between native members and Python attributes, and
 * its split readers follow that choice. BiasSplit uses it to pick the training or validation
 * split, reads the features, protected values and target, and then derives the flags from the last
 * two. The free functions convert masks, labels and measures, and keep the list of thresholds in
 * the store. Apart from the block that reads the feature columns, the work involves Python objects
 * and needs the interpreter lock.
 */
#include "core/pipelines/py/bias_split.hpp"

#include <optional>
#include <string>
#include <vector>

#include <nanobind/ndarray.h>

#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/confusion_counts.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/config/py/config_records.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::handle numpy() { return common::py::cached_module("numpy"); }

// The kind letters stand for signed integers, unsigned integers, floats and booleans, so a boolean
// array counts as numeric while text, object and datetime arrays do not. A value without a dtype,
// such as a list, is converted just to learn its kind.
bool numeric_kind(nb::handle values) {
  nb::object dtype = nb::hasattr(values, "dtype") ? nb::object(values.attr("dtype"))
                                                  : nb::object(numpy().attr("asarray")(values).attr("dtype"));
  return datasets::py::numpy_kind_in(dtype, "iufb");
}

}  // namespace

// split_variable makes codes for numeric and other values alike, hence coded is set without a
// test. The numbers are empty when numeric is false.
MeasureVariable SplitVariable::view() const {
  MeasureVariable variable;
  variable.numbers = numbers;
  variable.codes = codes;
  variable.count = count;
  variable.numeric = numeric;
  variable.coded = true;
  return variable;
}

namespace {

using datasets::py::BasePandasDatasetMixin;
using datasets::py::BiasPandasDataset;

// Every bias reader taken from the native members; a class replacing any of them is read
// through its attributes throughout (the shared readers are probed by `ScanDataset`).
constexpr const char* kBiasReaders[] = {
    "features_training",
    "features_validation",
    "features_testing",
    "target_training",
    "target_validation",
    "target_testing",
    "protected_training",
    "protected_validation",
    "protected_testing",
    "continuous_features",
    "protected_name",
    "history",
    "col",
    "number_of_training_samples",
};
// The order must match the values of Split, which index this array: Split::kValidation is 1 and
// gives "_validation".
constexpr const char* kSplitSuffix[] = {"_training", "_validation", "_testing"};

int split_index(Split split) { return static_cast<int>(split); }

// Joins the part and the suffix into an attribute name: "target" with Split::kTesting reads
// target_testing. A missing attribute surfaces as a Python error that is_attribute_error
// recognises.
nb::object split_attribute(nb::handle dataset, const char* part, Split split) {
  return nb::getattr(dataset, (std::string(part) + kSplitSuffix[split_index(split)]).c_str());
}

}  // namespace

// state_ points into the Python object and owns nothing; the reference held in dataset_ keeps that
// object alive. When the probe fails state_ stays null, which sends the readers below to the
// attributes.
BiasDataset::BiasDataset(nb::handle dataset) : dataset_(nb::borrow(dataset)), common_(dataset) {
  if (nb::isinstance<BiasPandasDataset>(dataset) &&
      common::py::keeps_members(dataset.type(), nb::type<BiasPandasDataset>(), kBiasReaders)) {
    state_ = &nb::cast<const BiasPandasDataset&>(dataset);
  }
}

// The native frame of a split holds the id and date columns too, so the wanted ones are picked by
// position. kept_features returns the same frame uncut.
nb::object BiasDataset::features(Split split) const {
  if (state_ == nullptr) return split_attribute(dataset_, "features", split);
  return datasets::py::columns_at(state_->part(BasePandasDatasetMixin::kFeaturesPart, split_index(split)),
                                  state_->non_date_id_indices);
}

nb::object BiasDataset::measured_features(Split split) const {
  if (state_ == nullptr) {
    return datasets::py::measured_features(dataset_, kSplitSuffix[split_index(split)]);
  }
  return datasets::py::columns_at(state_->part(BasePandasDatasetMixin::kFeaturesPart, split_index(split)),
                                  state_->measured_indices);
}

// Date features are found by elimination: a measured name in neither the categorical nor the
// continuous list is appended. With categorical [sex], continuous [age] and measured [age, sex,
// joined] the result is [sex, joined]. Testing against the growing list also keeps a repeated name
// from being added twice.
nb::list BiasDataset::categorical_and_date_features() const {
  nb::list names = common::py::as_list(categorical_features());
  nb::object continuous = continuous_features();
  for (nb::handle name : measured_feature_names()) {
    const bool listed = common::py::sequence_contains(names, name) ||
                        (!continuous.is_none() && common::py::sequence_contains(continuous, name));
    if (!listed) names.append(name);
  }
  return names;
}

nb::object BiasDataset::kept_features(Split split) const {
  if (state_ == nullptr) return features(split);
  return state_->part(BasePandasDatasetMixin::kFeaturesPart, split_index(split));
}

nb::object BiasDataset::kept_feature_names() const {
  return state_ == nullptr ? feature_names() : nb::object(common::py::as_list(state_->feature_names));
}

// None marks a dataset read through its attributes, while a native dataset without id features
// gives an empty list, so a caller can tell the two apart.
nb::object BiasDataset::id_features() const {
  return state_ == nullptr ? nb::none() : nb::object(common::py::as_list(state_->id_features));
}

nb::object BiasDataset::date_features() const {
  return state_ == nullptr ? nb::none() : nb::object(common::py::as_list(state_->date_features));
}

nb::object BiasDataset::target(Split split) const {
  if (state_ == nullptr) return split_attribute(dataset_, "target", split);
  return state_->part(BasePandasDatasetMixin::kTargetPart, split_index(split));
}

nb::object BiasDataset::protected_values(Split split) const {
  if (state_ == nullptr) return split_attribute(dataset_, "protected", split);
  // These member pointers are indexed by split_index and must stay in the order of Split.
  const nb::object BiasPandasDataset::* parts[] = {
      &BiasPandasDataset::protected_train, &BiasPandasDataset::protected_valid, &BiasPandasDataset::protected_test};
  return state_->*parts[split_index(split)];
}

nb::object BiasDataset::continuous_features() const {
  return state_ != nullptr ? nb::object(common::py::as_tuple(state_->continuous_features))
                           : dataset_.attr("continuous_features");
}

nb::object BiasDataset::protected_name() const {
  return state_ != nullptr ? state_->protected_name : dataset_.attr("protected_name");
}

nb::object BiasDataset::history() const { return state_ != nullptr ? state_->history : dataset_.attr("history"); }

nb::object BiasDataset::col() const { return state_ != nullptr ? state_->col : dataset_.attr("col"); }

bool BiasDataset::segments_training() const {
  if (state_ != nullptr) return state_->split_rows(0) > 0;
  // Converting through Python's float lets the count be an int, a NumPy integer or a float. A
  // count of 0 selects the validation split.
  return nb::cast<double>(nb::float_(dataset_.attr("number_of_training_samples"))) > 0;
}

// Numeric values are kept both as doubles and as codes; other values get codes only, so check
// numeric before reading numbers. The vectors copy the samples, which are local and end with this
// call.
SplitVariable split_variable(nb::handle values) {
  SplitVariable variable;
  variable.values = values_array(values);
  variable.numeric = numeric_kind(variable.values);
  if (variable.numeric) {
    const calculation_handlers::py::DoubleSample sample = calculation_handlers::py::double_sample(variable.values);
    variable.numbers.assign(sample.values.begin(), sample.values.end());
  }
  const calculation_handlers::py::CodedSample coded = calculation_handlers::py::coded_sample(variable.values);
  variable.codes.assign(coded.codes.begin(), coded.codes.end());
  variable.count = coded.count;
  return variable;
}

// The order matters: the table gives rows_, which sizes the flags, and the target and protected
// values must be read before they are compared with the labels. Without bias_params the flags are
// still one per row, all zero.
BiasSplit::BiasSplit(nb::handle dataset, nb::handle bias_params) : dataset_(nb::borrow(dataset)) {
  const BiasDataset view(dataset);
  const Split split = view.segmented_split();
  features_frame_ = view.measured_features(split);
  names_ = common::py::as_list(view.measured_feature_names());
  const datasets::py::FrameTable features = datasets::py::frame_table(features_frame_);
  const datasets::Table& table = *features.table;
  rows_ = table.rows();
  {
    // The table holds its buffers and codes: the columns are read without the interpreter.
    nb::gil_scoped_release release;
    // No Python object may be touched in this block. The table reference stays valid because the
    // local features object outlives it.
    columns_ = SplitColumns(table);
  }
  // A column of Python dates is held as categories; its instants are read here.
  for (std::size_t f = 0; f < table.size(); ++f) {
    if (table.column(f).type() != datasets::ColumnType::kCategorical) continue;
    std::optional<datasets::TableColumn> dates = datasets::py::date_object_column(feature_column(f));
    // A categorical column that yields no dates keeps what SplitColumns read from the table.
    if (dates) columns_.read_instants(f, *dates);
  }
  protected_ = split_variable(view.protected_values(split));
  target_ = split_variable(view.target(split));
  flags_.assign(static_cast<std::size_t>(rows_), 0);
  if (bias_params.is_none()) return;
  add_label_group_flags(target_.values, protected_.values, bias_labels(bias_params), flags_);
}

// Builds one mask per flag bit and adds them in turn to the caller's flags, which need one entry
// per row. A row may match neither label or neither group: with positive 1 and negative 0, a
// target of 2 gets no label bit, so a row that is not positive must not be taken as negative.
void add_label_group_flags(nb::handle target, nb::handle protected_values, const BiasLabels& labels,
                           std::span<std::uint8_t> flags) {
  const std::pair<nb::object, std::uint8_t> parts[] = {
      {values_equal(target, labels.positive), algorithms::row_flag::kPositiveLabel},
      {values_equal(target, labels.negative), algorithms::row_flag::kNegativeLabel},
      {metrics::py::group_mask(protected_values, labels.privileged), algorithms::row_flag::kPrivileged},
      {metrics::py::group_mask(protected_values, labels.unprivileged), algorithms::row_flag::kUnprivileged},
  };
  for (const auto& [mask, bit] : parts) {
    nb::object array = numpy().attr("ascontiguousarray")(mask, "dtype"_a = "bool");
    auto view = nb::cast<nb::ndarray<const bool, nb::ndim<1>, nb::c_contig>>(array);
    add_row_flags(std::span<const bool>(view.data(), view.shape(0)), bit, flags);
  }
}

// Keeps each column's array after the first request, which is why the method is not const. Asking
// first for feature 3 grows the cache to four slots and fills only the last. Indexing with an
// array of positions makes a copy, so a caller that changes the result leaves the cached array as
// it was.
nb::object BiasSplit::feature_values(std::size_t feature, std::span<const std::int64_t> rows) {
  if (feature_arrays_.size() <= feature) feature_arrays_.resize(feature + 1);
  nb::object& array = feature_arrays_[feature];
  // An unfilled slot is a null handle, which is different from Python's None.
  if (!array.is_valid()) {
    array = values_array(feature_column(feature));
  }
  return array[positions_array(rows)];
}

nb::object BiasSplit::feature_column(std::size_t feature) const {
  // This is iloc[:, feature]. Selecting by position works whatever the column names are, and a
  // plain integer yields a Series instead of a one-column frame.
  return features_frame_.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), nb::int_(feature))];
}

std::vector<std::int64_t> BiasSplit::positions(nb::handle mask) const { return segment_positions(mask, rows_); }

// The length is checked first because a mask made for other data would give positions of the wrong
// rows, or of rows that do not exist. A mask [True, False, True] gives 0 and 2 for three rows and
// raises ValueError for four.
std::vector<std::int64_t> segment_positions(nb::handle mask, std::int64_t rows) {
  const std::size_t length = nb::len(mask);
  if (static_cast<std::int64_t>(length) != rows) {
    throw nb::value_error(("a segment mask has " + std::to_string(length) + " entries but the split has " +
                           std::to_string(rows) + " rows")
                              .c_str());
  }
  return mask_positions(mask);
}

std::vector<std::int64_t> mask_positions(nb::handle mask) {
  // The view needs contiguous one-dimensional booleans, so a Series or a strided array is
  // converted first. Nonzero numbers become true: passing positions [0, 3, 5] by mistake would
  // read as [False, True, True] and give 1 and 2.
  nb::object array = numpy().attr("ascontiguousarray")(mask, "dtype"_a = "bool");
  auto view = nb::cast<nb::ndarray<const bool, nb::ndim<1>, nb::c_contig>>(array);
  return true_positions(std::span<const bool>(view.data(), view.shape(0)));
}

nb::object positions_array(std::span<const std::int64_t> positions) { return array_of(positions); }

// Neither path promises a copy, so the result may share memory with the dataset and should be
// treated as read-only.
nb::object values_array(nb::handle values) {
  return nb::hasattr(values, "to_numpy") ? nb::object(values.attr("to_numpy")())
                                         : nb::object(numpy().attr("asarray")(values));
}

// The choice rests on the correlation kernel of the measure's row. A known measure with another
// kernel gives nullopt just as an unknown object does, so callers need one fallback for both.
std::optional<BuiltinMeasure> builtin_measure(nb::handle measure) {
  const measures::MeasureRow* row = measures::py::measure_row(measure);
  if (row == nullptr) return std::nullopt;
  switch (row->kernels.correlation) {
    case measures::CorrelationKernel::kPearson:
      return BuiltinMeasure::kPearsons;
    case measures::CorrelationKernel::kCramersV:
      return BuiltinMeasure::kCramersV;
    case measures::CorrelationKernel::kPointBiserial:
      return BuiltinMeasure::kPointBiserial;
    case measures::CorrelationKernel::kRankBiserial:
      return BuiltinMeasure::kRankBiserial;
    default:
      return std::nullopt;
  }
}

nb::object values_equal(nb::handle values, nb::handle label) {
  // The conversion makes the comparison run element by element: a plain list [0, 1, 1] compared
  // with 1 would give a single False.
  nb::object array = numpy().attr("asarray")(values);
  PyObject* result = PyObject_RichCompare(array.ptr(), label.ptr(), Py_EQ);
  // A null result means that a Python error is set, and python_error takes it over. Otherwise the
  // result is a new reference, which steal owns without adding another.
  if (result == nullptr) throw nb::python_error();
  return numpy().attr("asarray")(nb::steal(result), "dtype"_a = "bool");
}

BiasLabels bias_labels(nb::handle params) {
  using config::py::BiasParams;
  // The names run parallel to the members array below, and the native branch fills the struct by
  // position in the same order. Reordering one means reordering all, or labels and groups would be
  // swapped silently.
  static constexpr const char* kLabels[] = {"positive_outcome_label", "negative_outcome_label", "privileged",
                                            "unprivileged"};
  if (nb::isinstance<BiasParams>(params) && common::py::keeps_members(params.type(), nb::type<BiasParams>(), kLabels)) {
    const BiasParams& own = nb::cast<const BiasParams&>(params);
    return {own.positive_outcome_label, own.negative_outcome_label, own.privileged, own.unprivileged};
  }
  BiasLabels labels;
  nb::object BiasLabels::* members[] = {&BiasLabels::positive, &BiasLabels::negative, &BiasLabels::privileged,
                                        &BiasLabels::unprivileged};
  for (std::size_t i = 0; i < std::size(kLabels); ++i) labels.*members[i] = nb::getattr(params, kLabels[i]);
  return labels;
}

// Subclasses of AttributeError match too.
bool is_attribute_error(const nb::python_error& error) { return error.matches(PyExc_AttributeError); }

nb::object thresholds_list(nb::handle store) {
  store_default(store, "thresholds", nb::list());
  // The list is read back from the store because one left by an earlier step takes precedence over
  // the new empty list.
  return store_entry(store, "thresholds");
}

// Entries accumulate: recording the same step and name twice leaves two tuples, with the later one
// last.
void record_threshold(nb::handle store, const char* step, const char* name, nb::handle value) {
  thresholds_list(store).attr("append")(nb::make_tuple(step, name, value));
}

}  // namespace pellar::core::pipelines::py
