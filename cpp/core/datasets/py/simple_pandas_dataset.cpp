/*
 * Builds a dataset from its split parts, gives each part and the whole a checksum, and supplies
 * comparison, filtering and prediction caching on top. Construction has a fixed order: the parts
 * are gathered, possibly switched to being cut from one frame, initialized, checksummed, and then
 * their pandas columns are read. Filtering cuts each split by a mask over its joined frame and
 * sends the remaining rows through that same construction with zero checksums. Hashing and
 * comparing of native columns run without the interpreter lock, so whatever they need from Python
 * objects is fetched beforehand.
 */
#include "core/datasets/py/simple_pandas_dataset.hpp"
#include "common/py/checked_objects.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/column_extremes.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_checksum.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/datasets/py/values_internal.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// The mask of `condition` over one split's joined frame, or nothing when the split keeps
// all of its rows.
nb::object split_rows(BasePandasDatasetMixin& self, DatasetSegment split, nb::handle frame, nb::handle condition,
                      nb::handle dataset_segment) {
  // An invalid object means "no mask", which differs from a mask that holds nowhere: simple_filter
  // tests is_valid and then keeps the split whole. With TRAINING chosen, the validation and
  // testing splits take this exit before the condition is evaluated.
  const DatasetSegment chosen = segment_of(dataset_segment);
  if (chosen != DatasetSegment::ALL && chosen != split) return nb::object();
  return condition_rows(self, frame, condition, true);
}

}  // namespace

namespace {

// The checksums of the three split parts of one kind (features, target, predictions) of a
// dataset cut from one frame: the rows at each split's positions of the kind's columns of
// the table, hashed in one pass, plus the number of the part's labels.
std::array<Uint128, 3> cut_part_checksums(const BasePandasDatasetMixin& d, int kind) {
  // The spans in `rows` look into memory that `owners` keeps alive, so both must last until the
  // hashing below is done.
  std::array<nb::object, 3> owners;
  std::array<std::span<const std::int64_t>, 3> rows;
  for (int split = 0; split < 3; ++split) rows[split] = positions_view(d.positions(split), owners[split]);
  const Table& table = *d.table.table;
  // The table's columns lie in the order store_checksums adds them: features, target, prediction.
  // The number of features is therefore the offset of the target: with 4 features, kind 1 reads
  // column 4 and kind 2 reads column 5.
  const std::size_t features =
      static_cast<std::size_t>(nb::len(nb::object(d.source(BasePandasDatasetMixin::kFeaturesPart).attr("columns"))));
  std::vector<std::size_t> columns;
  if (kind == BasePandasDatasetMixin::kFeaturesPart) {
    for (std::size_t i = 0; i < features; ++i) columns.push_back(i);
  } else {
    columns.push_back(features + static_cast<std::size_t>(kind - 1));
  }
  // The labels are Python objects, so they are turned into a number before the interpreter lock is
  // released.
  const Uint128 names = labels_number(column_labels(d.source(kind)));
  std::vector<Uint128> sums;
  {
    nb::gil_scoped_release release;
    sums = parts_checksums(table, columns, rows);
  }
  std::array<Uint128, 3> checksums{};
  // An empty split gets a plain 0 without the labels' number, the same value part_checksum gives a
  // stored part without rows.
  for (int split = 0; split < 3; ++split) checksums[split] = rows[split].empty() ? 0 : sums[split] + names;
  return checksums;
}

}  // namespace

// Gives every part in `parts` an entry under its key and adds the values up into the overall
// checksum, which therefore does not depend on the order of the parts. With `zero` nothing is
// hashed, yet each key is still present with the text of 0.
void store_checksums(BasePandasDatasetMixin& dataset, const std::vector<NamedPart>& parts, bool zero) {
  // The table is filled only while it has no columns, so a second call does not append the sources
  // again. The loop's order of kinds is what cut_part_checksums relies on to find a column.
  if (!zero && dataset.cut_from_source() && dataset.table.table->size() == 0) {
    for (int kind = 0; kind < 3; ++kind) {
      if (!dataset.source(kind).is_none()) add_columns(dataset.table, dataset.source(kind));
    }
  }
  nb::dict checksum = common::py::new_dict();
  Uint128 overall = 0;
  // The split parts of each kind cut from one frame, all three hashed at once.
  std::array<std::optional<std::array<Uint128, 3>>, 3> cut;
  for (const NamedPart& part : parts) {
    Uint128 value = 0;
    if (!zero) {
      // A negative kind marks a part that brings its own object in `part.part`; the others are
      // found in the dataset by kind and split.
      if (part.kind < 0) {
        value = part_checksum(part.part);
      } else if (dataset.cut_from_source() && !dataset.source(part.kind).is_none()) {
        std::optional<std::array<Uint128, 3>>& sums = cut[static_cast<std::size_t>(part.kind)];
        // The first part of a kind hashes all three splits, and the other two read the stored
        // result, so nine parts need at most three passes.
        if (!sums) sums = cut_part_checksums(dataset, part.kind);
        value = (*sums)[static_cast<std::size_t>(part.split)];
      } else {
        value = part_checksum(dataset.part(part.kind, part.split));
      }
    }
    overall += value;
    checksum[part.key] = nb::str(to_hex(value).c_str());
  }
  dataset.checksum = checksum;
  dataset.overall_checksum = nb::str(to_hex(overall).c_str());
}

// The second field stays empty because store_checksums finds these parts by kind and split, in the
// order training 0, validation 1, testing 2.
std::vector<NamedPart> feature_parts(const BasePandasDatasetMixin&) {
  using M = BasePandasDatasetMixin;
  return {
      {"x_train", {}, M::kFeaturesPart, 0}, {"x_valid", {}, M::kFeaturesPart, 1}, {"x_test", {}, M::kFeaturesPart, 2}};
}

std::vector<NamedPart> target_parts() {
  using M = BasePandasDatasetMixin;
  return {{"y_train", {}, M::kTargetPart, 0}, {"y_valid", {}, M::kTargetPart, 1}, {"y_test", {}, M::kTargetPart, 2}};
}

void append_prediction_parts(std::vector<NamedPart>& parts, const BasePandasDatasetMixin& d) {
  // Without predictions the checksum dictionary has no prediction keys at all, rather than three
  // keys with 0.
  if (!d.has_predictions()) return;
  using M = BasePandasDatasetMixin;
  parts.push_back({"prediction_train", {}, M::kPredictionPart, 0});
  parts.push_back({"prediction_valid", {}, M::kPredictionPart, 1});
  parts.push_back({"prediction_test", {}, M::kPredictionPart, 2});
}

Uint128 part_checksum(nb::handle part) {
  if (nb::len(part) == 0) return 0;
  // Turning a series into a frame makes its name a column label, so the name enters the checksum
  // as a feature's name does.
  nb::object frame = nb::isinstance(part, common::py::cached_module("pandas").attr("Series")) ? part.attr("to_frame")()
                                                                                              : nb::borrow(part);
  return named_frame_checksum_number(frame);
}

// Whether a column holds NumPy numbers or truth values (the columns read natively).
bool numeric_dtype(nb::handle series) { return numpy_kind_in(series.attr("dtype"), "iufb"); }

namespace {

// Whether two Series hold equal values, from their table columns; nothing where Python's
// equality decides.
std::optional<bool> table_equal(nb::handle left, nb::handle right) {
  const std::optional<FrameTable> table = series_table({left, right});
  // No table means no verdict here; equal_columns then takes the pair as different.
  if (!table) return std::nullopt;
  nb::gil_scoped_release release;
  return equal_values(table->table->column(0), table->table->column(1));
}

}  // namespace

// Tries the cheapest answer first: unequal lengths, then a native comparison when both columns are
// numbers, then NumPy's elementwise equality block by block. Only where NumPy cannot compare the
// values do the table columns decide.
bool equal_columns(nb::handle left, nb::handle right) {
  const auto rows = static_cast<std::int64_t>(nb::len(left));
  if (rows != static_cast<std::int64_t>(nb::len(right))) return false;
  // Other columns are compared through NumPy and pandas without a native view of them.
  nb::object left_owner;
  nb::object right_owner;
  std::optional<TableColumn> a;
  std::optional<TableColumn> b;
  if (numeric_dtype(left) && numeric_dtype(right)) {
    a = number_column(left, left_owner);
    b = number_column(right, right_owner);
  }
  // Both views are needed: if just one column can be read in place, the pair goes through NumPy.
  // The two owners stay in scope so that the buffers outlive the comparison without the lock.
  if (a && b) {
    nb::gil_scoped_release release;
    return equal_numbers(*a, *b);
  }
  nb::handle numpy = common::py::cached_module("numpy");
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object x = left.attr("to_numpy")();
  nb::object y = right.attr("to_numpy")();
  // Compared a block of rows at a time, so that columns that differ are told apart early.
  constexpr std::int64_t kBlock = 1 << 16;
  // For 150000 rows the blocks are 0 to 65536, 65536 to 131072 and 131072 to 150000. For 0 rows
  // the body runs once on empty slices, and columns without rows come out equal.
  for (std::int64_t start = 0; start < rows || start == 0; start += kBlock) {
    nb::object block = nb::slice(nb::int_(start), nb::int_(std::min(rows, start + kBlock)), nb::none());
    nb::object xs = x[block];
    nb::object ys = y[block];
    nb::object equal;
    try {
      equal = numpy.attr("equal")(xs, ys, "dtype"_a = nb::none());
    } catch (nb::python_error& error) {
      // Only a TypeError leads to the fallback; other Python errors go on to the caller. The
      // fallback judges the whole columns, not just this block.
      if (!error.matches(PyExc_TypeError)) throw;
      // A value refuses a truth value (pandas' NA) or values of kinds that never compare
      // equal: the table columns compare texts, numbers and date-times, NA as a missing value.
      return table_equal(left, right).value_or(false);
    }
    nb::object agree = numpy.attr("asarray")(equal, "dtype"_a = "bool");
    if (!common::py::truth(numpy.attr("all")(agree))) {
      // Only the rows whose values differ need a look: they agree when both are missing.
      nb::object differing = numpy.attr("flatnonzero")(numpy.attr("logical_not")(agree));
      // NaN is unequal to itself, so [1, NaN] against [1, NaN] leaves position 1 differing, and it
      // passes because both sides are missing. NaN against 2 fails here.
      nb::object both_missing = pandas.attr("isna")(xs[differing]).attr("__and__")(pandas.attr("isna")(ys[differing]));
      if (!common::py::truth(numpy.attr("all")(both_missing))) return false;
    }
    if (rows == 0) break;
  }
  return true;
}

// Turns a condition text into a NumPy mask with one entry per row of `frame`. The type is checked
// first so that a condition of another type gives a TypeMismatch with a clear message instead of a
// failed cast. `allow_or` goes to the parser and decides which conditions are accepted.
nb::object condition_rows(BasePandasDatasetMixin& self, nb::handle frame, nb::handle condition, bool allow_or) {
  if (!nb::isinstance<nb::str>(condition)) throw common::TypeMismatch("A condition must be a text.");
  const auto tree = parse_condition_cached(nb::cast<std::string>(condition), {.allow_or = allow_or});
  return mask_to_numpy(evaluate_mask(self.native, frame, *tree));
}

nb::object part_rows(nb::handle part, nb::handle rows) {
  // A part without rows may be shorter than the mask, and pandas refuses a boolean mask of another
  // length, so it is returned before any indexing.
  if (nb::len(part) == 0) return nb::borrow(part);
  return part[rows];
}

namespace {

// A dataset given its training rows alone (a frame whose columns are the feature names, a
// target of as many values, no validation or test parts) is cut from that frame as a
// builder's dataset is: it keeps the frame instead of a renumbered copy, makes its parts on
// first access and reads its table from the frame's buffers.
void cut_from_training_frame(DatasetParts& parts) {
  if (!parts.source_features.is_none()) return;
  // The test is for None, not for length: a validation or test part that is given but empty also
  // keeps the dataset on the ordinary path.
  for (const nb::object* other : {&parts.x_valid, &parts.y_valid, &parts.prediction_valid, &parts.x_test, &parts.y_test,
                                  &parts.prediction_test}) {
    if (!other->is_none()) return;
  }
  nb::handle pd = common::py::cached_module("pandas");
  if (!nb::isinstance(parts.x_train, pd.attr("DataFrame")) || !nb::isinstance(parts.y_train, pd.attr("Series"))) return;
  const std::int64_t rows = rows_of(parts.x_train);
  // One set of positions will index features, target and predictions alike, so their lengths must
  // agree.
  if (rows == 0 || rows_of(parts.y_train) != rows) return;
  if (!parts.prediction_train.is_none() &&
      (!nb::isinstance(parts.prediction_train, pd.attr("Series")) || rows_of(parts.prediction_train) != rows)) {
    return;
  }
  if (parts.feature_names.is_none()) return;
  nb::object columns = parts.x_train.attr("columns");
  // Features are found by column position later on, so the labels must be unique and in the same
  // order as the names. A frame with columns a, b and feature names b, a is left as it was given.
  if (!common::py::truth(columns.attr("is_unique")) ||
      !common::py::truth(columns.attr("equals")(pd.attr("Index")(common::py::as_list(parts.feature_names))))) {
    return;
  }
  nb::handle numpy = common::py::cached_module("numpy");
  parts.source_features = parts.x_train;
  parts.source_target = parts.y_train;
  parts.source_prediction = parts.prediction_train;
  // Training takes every row and the other splits none: 5 rows give 0 1 2 3 4 and two empty
  // arrays. The conditions above all return before the first assignment, so `parts` is either
  // switched completely or not touched.
  parts.split_positions[0] = numpy.attr("arange")(rows, "dtype"_a = nb::object(numpy.attr("intp")));
  parts.split_positions[1] = numpy.attr("arange")(0, "dtype"_a = nb::object(numpy.attr("intp")));
  parts.split_positions[2] = numpy.attr("arange")(0, "dtype"_a = nb::object(numpy.attr("intp")));
  parts.training_frame_only = true;
}

// Initialization must come first, because the list of parts depends on whether the dataset has
// predictions and the checksums read the parts from it. `algorithmic` becomes the `zero` argument
// of store_checksums.
SimplePandasDataset make_simple(DatasetParts given, bool algorithmic) {
  SimplePandasDataset dataset;
  dataset.initialize(std::move(given));
  const BasePandasDatasetMixin& d = dataset;
  std::vector<NamedPart> parts = feature_parts(d);
  for (NamedPart& part : target_parts()) parts.push_back(std::move(part));
  append_prediction_parts(parts, d);
  store_checksums(dataset, parts, algorithmic);
  dataset.read_pandas_columns();
  return dataset;
}

}  // namespace

void simple_init(SimplePandasDataset* self, nb::handle x_train, nb::handle y_train, nb::handle prediction_train,
                 nb::handle x_valid, nb::handle y_valid, nb::handle prediction_valid, nb::handle x_test,
                 nb::handle y_test, nb::handle prediction_test, nb::handle feature_names,
                 nb::handle categorical_features, nb::handle continuous_features, nb::handle date_features,
                 nb::handle id_features, nb::handle history, nb::handle target_name, nb::handle prediction_name,
                 nb::handle name, nb::handle target_categorical, nb::handle prediction_categorical,
                 nb::handle is_algorithmic) {
  DatasetParts parts = split_parts(x_train, y_train, prediction_train, x_valid, y_valid, prediction_valid, x_test,
                                   y_test, prediction_test);
  set_names(parts, id_features, date_features, target_name, prediction_name, name, target_categorical,
            prediction_categorical);
  parts.feature_names = nb::borrow(feature_names);
  parts.categorical_features = nb::borrow(categorical_features);
  parts.continuous_features = nb::borrow(continuous_features);
  parts.history = nb::borrow(history);
  // This must follow the assignment of the feature names, since without them the switch to one
  // source frame is refused.
  cut_from_training_frame(parts);
  // `self` is storage that does not yet hold an object, hence the placement new. The dataset is
  // finished before it is moved there, so an error while building leaves nothing half constructed.
  new (self) SimplePandasDataset(make_simple(std::move(parts), common::py::truth(is_algorithmic)));
}

// The parts are used as they come: unlike simple_init, this does not try to cut the dataset from
// its training frame, so a caller who wants that fills the source fields itself.
nb::object new_simple_pandas_dataset(DatasetParts parts, bool algorithmic) {
  return nb::cast(make_simple(std::move(parts), algorithmic));
}

// The other dataset is read through Python attributes, so it need not be of the same class. Sample
// counts are compared first, which settles datasets of different size without fetching a column.
bool compare_columns(nb::handle self, nb::handle other_dataset, nb::handle afeature) {
  const BasePandasDatasetMixin& dataset = dataset_state(self);
  if (!same(nb::int_(number_of_samples(dataset)), other_dataset.attr("number_of_samples"))) return false;
  // The target is taken from each dataset's own target, not looked up by name as a feature, so the
  // other dataset's name for it plays no part.
  if (!same(afeature, dataset.target_name)) {
    return equal_columns(self.attr("feature")(afeature), other_dataset.attr("feature")(afeature));
  }
  return equal_columns(dataset.all_target(), other_dataset.attr("target"));
}

bool simple_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature) {
  return compare_columns(self, other_dataset, afeature);
}

// Cuts the splits that `dataset_segment` selects and passes the others on whole. Names, kinds and
// the target's settings are carried over, while predictions are not handed to the new dataset.
nb::object simple_filter(SimplePandasDataset& self, nb::handle condition, nb::handle dataset_segment) {
  DatasetParts parts;
  nb::object* features[] = {&parts.x_train, &parts.x_valid, &parts.x_test};
  nb::object* targets[] = {&parts.y_train, &parts.y_valid, &parts.y_test};
  const DatasetSegment splits[] = {DatasetSegment::TRAINING, DatasetSegment::VALIDATION, DatasetSegment::TESTING};
  for (int i = 0; i < 3; ++i) {
    nb::object x = i == 0 ? self.x_train() : i == 1 ? self.x_valid() : self.x_test();
    nb::object y = i == 0 ? self.y_train() : i == 1 ? self.y_valid() : self.y_test();
    nb::handle joined = i == 0 ? self.all_training() : i == 1 ? self.all_validation() : self.all_testing();
    // One mask from the joined frame cuts both the features and the target, which keeps their rows
    // paired.
    nb::object rows = split_rows(self, splits[i], joined, condition, dataset_segment);
    if (rows.is_valid()) {
      x = x[rows];
      y = part_rows(y, rows);
    }
    *features[i] = x;
    *targets[i] = y;
  }
  parts.feature_names = common::py::as_tuple(self.feature_names);
  parts.categorical_features = common::py::as_tuple(self.categorical_features);
  parts.continuous_features = common::py::as_tuple(self.continuous_features);
  // Date and id features are held as column positions and are turned back into names for the new
  // dataset to resolve.
  parts.date_features = names_at(self, self.date_indices);
  parts.id_features = names_at(self, self.id_indices);
  // The new dataset's history is its own list, so that appending to one leaves the other.
  parts.history = common::py::as_list(self.history);
  // Filtering a dataset named "loans" by "age > 30" names the result "loans|age > 30", and a
  // further filter appends its own condition after another bar.
  parts.name = common::py::to_str(self.name) + nb::str("|") + common::py::to_str(condition);
  parts.target_name = self.target_name;
  parts.target_categorical = self.target_categorical;
  return new_simple_pandas_dataset(std::move(parts), true);
}

void simple_cache_predictions(SimplePandasDataset& self, nb::handle predictions, nb::handle prediction_name,
                              nb::handle condition) {
  nb::object rows = nb::borrow(predictions);
  // An empty condition keeps all predictions and skips parsing. The same test is passed on below,
  // so the cache knows whether it received every row or a selection.
  if (!is_empty_text(condition)) {
    if (!nb::isinstance<nb::str>(condition)) throw common::TypeMismatch("A condition must be a text.");
    const auto tree = parse_condition_cached(nb::cast<std::string>(condition));
    // The predictions are the caller's frame, not the dataset's, so their columns are read into a
    // store that lives for this evaluation only.
    ColumnStore store;
    rows = predictions[mask_to_numpy(evaluate_mask(store, predictions, *tree))];
  }
  // The cache is replaced by what keep_predictions makes of the previous one and the new rows.
  // `split_rows(1)` is the dataset's own member for split 1, validation, and not the mask helper
  // of the same name above.
  self.prediction_cache =
      keep_predictions(self.prediction_cache, nb::type<SimplePandasPredictionCache>(), rows, self.target_name,
                       nb::none(), prediction_name, is_empty_text(condition), self.split_rows(1),
                       self.eval_cache[segment_object(DatasetSegment::VALIDATION)]);
}

nb::object get_predictions_cache(const BasePandasDatasetMixin& self) { return self.prediction_cache; }

}  // namespace pellar::core::datasets::py
