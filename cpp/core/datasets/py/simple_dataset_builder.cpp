/*
 * Holds the state of a dataset being built and turns it into a simple pandas dataset. Data arrives
 * in one of two ways: as whole frames with split shares, or as training, validation and test
 * frames cut beforehand. build_simple() first calls cut(), which picks the way and refuses a
 * builder without rows, and then hands its answer to parts(), which fills the matching half of the
 * dataset's parts. The empty values set by reset() are what cut() measures, so the two must agree
 * on what an unset field looks like.
 */
#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/split_plan.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

// One empty frame and one empty series of 64-bit integers, kept to the interpreter's end and
// never handed out: a builder's fields take copies of them (each its own object), which cost
// a tenth of constructing them anew, and a builder is made for every dataset a factory makes.
nb::object kept_empty(bool frame) {
  // Slot 0 holds the frame and slot 1 the series; each is made on the first request for it, when
  // pandas is needed anyway.
  static nb::object* kept[2] = {new nb::object(), new nb::object()};  // never destroyed after the interpreter
  nb::object& empty = *kept[frame ? 0 : 1];
  if (!empty.is_valid()) {
    // The dtype is given because pandas would otherwise pick its own for a series without values.
    empty = frame ? pandas().attr("DataFrame")() : pandas().attr("Series")("dtype"_a = "int64");
  }
  // This is the shared object itself, so a caller must copy it before storing it where it could be
  // changed.
  return empty;
}

// Row positions as an integer array (an empty list gives an empty integer array).
nb::object positions_array(nb::handle positions) {
  nb::handle numpy = common::py::cached_module("numpy");
  // Without the dtype, numpy would make an empty list a float array, which cannot serve as row
  // positions.
  return numpy.attr("asarray")(positions, "dtype"_a = nb::object(numpy.attr("intp")));
}

}  // namespace

nb::object empty_frame() { return kept_empty(true).attr("copy")(); }

nb::object empty_series() { return kept_empty(false).attr("copy")(); }

SimpleDatasetBuilder::SimpleDatasetBuilder() : BuilderKinds(common::ErrorKind::kDatasetError) {
  SimpleDatasetBuilder::reset();
}

// Features and targets go back to empty pandas objects, not None, because cut() takes their length
// without a None test. Predictions do go back to None, which stands for no prediction.
void SimpleDatasetBuilder::reset() {
  feature_data = empty_frame();
  target_data = empty_series();
  prediction_data = nb::none();
  name = nb::str("");
  training_data = empty_frame();
  validation_data = empty_frame();
  test_data = empty_frame();
  training_target = empty_series();
  validation_target = empty_series();
  test_target = empty_series();
  training_prediction = nb::none();
  validation_prediction = nb::none();
  test_prediction = nb::none();
  reset_kinds();
  target_name = nb::str("");
  prediction_name = nb::none();
  target_categorical = true;
  prediction_categorical = true;
}

// Returns the training, validation and test positions, or nothing when the frames split beforehand
// are to be used. Whole features with rows and a non-empty `splits` come first, even if split
// frames were also given.
std::optional<std::array<nb::object, 3>> SimpleDatasetBuilder::cut() const {
  std::optional<std::array<nb::object, 3>> rows;
  if (nb::len(splits) > 0 && nb::len(feature_data) > 0) {
    const auto count = static_cast<std::int64_t>(nb::len(feature_data));
    // Shares with nothing to draw ((1, 0, 0), (0, 0, 1)) are cut without the splitter,
    // which refuses a draw of no rows or of every row.
    const std::optional<SplitParts> undrawn =
        undrawn_builder_split(count, nb::cast<double>(splits[nb::int_(1)]), nb::cast<double>(splits[nb::int_(2)]));
    nb::tuple parts = undrawn ? common::py::tuple_of(int64_numpy(undrawn->training), int64_numpy(undrawn->validation),
                                                     int64_numpy(undrawn->testing))
                              : split_positions(count, splits, random_seed);
    const nb::object train = parts[0], valid = parts[1], test = parts[2];
    // If all three parts came out empty, `rows` stays unset and the check below decides on the
    // split frames instead.
    if (nb::len(train) > 0 || nb::len(valid) > 0 || nb::len(test) > 0) {
      rows = std::array<nb::object, 3>{positions_array(train), positions_array(valid), positions_array(test)};
    }
  }
  // One split frame with rows is enough to pass; the error needs all three to be empty.
  if (!rows && nb::len(training_data) == 0 && nb::len(validation_data) == 0 && nb::len(test_data) == 0) {
    throw common::DatasetError("No training, test or validation data provided.");
  }
  return rows;
}

// Fills either the source fields with positions or the nine split fields, never both; names and
// kinds are passed on in both cases.
DatasetParts SimpleDatasetBuilder::parts(const std::optional<std::array<nb::object, 3>>& rows) const {
  DatasetParts parts;
  if (rows) {
    // The dataset keeps the frames and cuts its parts from them on first access.
    parts.source_features = feature_data;
    parts.source_target = target_data;
    parts.source_prediction = prediction_data;
    // The index order is the one cut() returns: 0 training, 1 validation, 2 test.
    for (std::size_t split = 0; split < 3; ++split) parts.split_positions[split] = (*rows)[split];
  } else {
    parts.x_train = training_data;
    parts.y_train = training_target;
    parts.prediction_train = training_prediction;
    parts.x_valid = validation_data;
    parts.y_valid = validation_target;
    parts.prediction_valid = validation_prediction;
    parts.x_test = test_data;
    parts.y_test = test_target;
    parts.prediction_test = test_prediction;
  }
  parts.feature_names = feature_names;
  parts.categorical_features = categorical_features;
  parts.continuous_features = continuous_features;
  parts.id_features = id_features;
  parts.date_features = date_features;
  parts.target_name = target_name;
  parts.prediction_name = prediction_name;
  parts.name = name;
  parts.target_categorical = target_categorical;
  parts.prediction_categorical = prediction_categorical;
  return parts;
}

// Shows the garbage collector every Python object held here. A nonzero result from a visit must be
// returned at once, hence the test between the two calls. A new object field belongs both here and
// in clear().
int SimpleDatasetBuilder::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, feature_data, target_data, prediction_data, name, training_data,
                                         validation_data, test_data, training_target, validation_target, test_target);
      result != 0) {
    return result;
  }
  return common::py::visit_all(visit, arg, training_prediction, validation_prediction, test_prediction, feature_names,
                               categorical_features, continuous_features, date_features, id_features, target_name,
                               prediction_name, splits, random_seed);
}

// Drops the references so that the collector can break cycles. Most fields become null handles,
// not None, so the builder must not be read again before they are refilled; the four kind lists
// get an empty list instead.
void SimpleDatasetBuilder::clear() {
  feature_data = target_data = prediction_data = name = nb::object();
  training_data = validation_data = test_data = nb::object();
  training_target = validation_target = test_target = nb::object();
  training_prediction = validation_prediction = test_prediction = nb::object();
  feature_names = target_name = prediction_name = splits = random_seed = nb::object();
  categorical_features = continuous_features = date_features = id_features = nb::list();
}

nb::object reset_builder(nb::handle self) {
  nb::cast<SimpleDatasetBuilder&>(self).reset();
  // Hands back the same builder with a new reference, so calls can be chained.
  return nb::borrow(self);
}

nb::object build_simple(const SimpleDatasetBuilder& builder) {
  return new_simple_pandas_dataset(builder.parts(builder.cut()), false);
}

// `suffix` must bring its own spaces on both sides: " of your dataframe " gives "Columns ['a', 3]
// of your dataframe contain mixed types", and " " alone gives "Columns ['a'] contain mixed types".
void refuse_mixed_types(nb::handle frame, const char* suffix) {
  nb::list mixed = detect_mixed_types(frame);
  if (mixed.size() == 0) return;
  std::string labels = "[";
  for (nb::handle label : mixed) {
    // The opening bracket already counts as one character, so a longer text means that a label
    // came before.
    if (labels.size() > 1) labels += ", ";
    const std::string plain = nb::cast<std::string>(common::py::to_str(label));
    labels += nb::isinstance<nb::str>(label) ? "'" + plain + "'" : plain;
  }
  throw common::InvalidArgument("Columns " + labels + "]" + suffix +
                                "contain mixed types.Please fix this before creating a pandas dataset.");
}

}  // namespace pellar::core::datasets::py
