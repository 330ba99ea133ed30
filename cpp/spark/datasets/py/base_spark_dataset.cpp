/*
 * Builds and holds the state that Spark datasets share. initialize checks the caller's split
 * frames and feature lists, fills the fields and forms the union all_data, which the feature, type
 * and pandas functions read. Functions that take the Python object reach its state through
 * spark_state, and the name filters ask the object itself for its restricted names. Frames are
 * lazy plans, computed when an action such as count or toPandas runs. The persisted union occupies
 * cluster storage, so release_union runs on both clear and destruction, and acts only on a union
 * the dataset persisted itself.
 */
#include "spark/datasets/py/base_spark_dataset.hpp"

#include "spark/calculation_handlers/py/spark_aggregates.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/uuid.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/kind_lists.hpp"
#include "core/datasets/py/domain_pandas_datasets.hpp"
#include "core/datasets/py/label_numbers.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/py/frame_release.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::spark::datasets::py {

using core::datasets::DatasetSegment;
using core::datasets::FeatureKind;
using core::datasets::first_of_each_in;
using core::datasets::kind_positions;
using core::datasets::KindPositions;
using core::datasets::resolve_kinds;
using core::datasets::ResolvedKinds;
using core::datasets::UnknownKindName;
using core::datasets::py::LabelNumbers;
using core::datasets::py::list_notation;
using core::datasets::py::picked;
using core::datasets::py::set_notation;

namespace {

constexpr std::int64_t kMaximumFeatures = 1000000;

nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

// Turns None into an empty list, so that initialize can treat a kind that was not given like one
// without features.
nb::list names_or_empty(nb::handle names) { return names.is_none() ? nb::list() : common::py::as_list(names); }

bool contains(nb::handle sequence, nb::handle name) { return common::py::sequence_contains(sequence, name); }

// The message that names a kind's name that is no feature.
std::string unknown_kind_message(FeatureKind kind, nb::handle name) {
  // The ID case leaves the switch for the return below it, which also gives the function a result
  // on every path without a default label.
  switch (kind) {
    case FeatureKind::kCategorical:
      return "Categorical feature \"" + common::py::text_of(name) + "\" not present in features.";
    case FeatureKind::kContinuous:
      return "Continuous feature\" " + common::py::text_of(name) + "\" not present in features.";
    case FeatureKind::kDate:
      return "Date feature\" " + common::py::text_of(name) + "\" not present in features.";
    case FeatureKind::kId:
      break;
  }
  return "ID feature\" " + common::py::text_of(name) + "\" not present in features.";
}

using common::py::text_of;

nb::object active_session(const std::vector<nb::object>& frames) {
  nb::object session = common::py::cached_module("pyspark.sql").attr("SparkSession").attr("getActiveSession")();
  if (!session.is_none()) return session;
  // The active session is per thread: a frame still knows the session that owns it.
  for (const nb::object& frame : frames) {
    if (!frame.is_none() && nb::hasattr(frame, "sparkSession")) return frame.attr("sparkSession");
  }
  return nb::none();
}

// Whether the caller keeps `frame` persisted (in memory or on disk) already.
bool persisted(nb::handle frame) {
  try {
    nb::object level = frame.attr("storageLevel");
    return common::py::truth(level.attr("useMemory")) || common::py::truth(level.attr("useDisk"));
  } catch (const nb::python_error&) {
    return false;  // a frame that cannot say is taken as not persisted
  }
}

// The result 0 means unknown and can never win the maximum taken in initialize, so coalesce is
// skipped only when no split could tell its partitions.
std::int64_t partitions_of(nb::handle frame) {
  try {
    return nb::cast<std::int64_t>(frame.attr("rdd").attr("getNumPartitions")());
  } catch (const nb::python_error&) {
    return 0;  // a session without RDDs (Spark Connect): the union is left as it is
  }
}

}  // namespace

BaseSparkDatasetMixin::~BaseSparkDatasetMixin() { release_union(); }

// Does nothing for a split the caller persisted: all_data is then the caller's own frame, and
// unpersisting it would drop a cache the caller still relies on.
void BaseSparkDatasetMixin::release_union() noexcept {
  if (owns_union && all_data.is_valid()) spark::py::unpersist_quietly(all_data);
}

// Reports the Python references held here to Python's cycle collector. A new field that holds a
// Python object belongs in this list, and in clear if it can take part in a cycle; otherwise a
// cycle through it is never found.
int BaseSparkDatasetMixin::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, history, empty_pred, training_data, validation_data, testing_data,
                               feature_names, categorical_features, continuous_features, date_features, id_features,
                               non_id_date_features, measured_features, target_name, prediction_name, name,
                               overall_checksum, checksum, all_data, chart_bounds, numeric_statistics);
}

void BaseSparkDatasetMixin::clear() {
  // Has to come before all_data is reset, since the frame is needed to unpersist it. Once all_data
  // is None, the destructor no longer holds the union and cannot release it a second time.
  release_union();
  history = empty_pred = training_data = validation_data = testing_data = nb::none();
  target_name = prediction_name = name = all_data = nb::none();
  feature_names = categorical_features = continuous_features = date_features = id_features = nb::list();
  non_id_date_features = measured_features = nb::list();
  checksum = chart_bounds = numeric_statistics = nb::dict();
}

nb::object BaseSparkDatasetMixin::split_frame(DatasetSegment segment) const {
  switch (segment) {
    case DatasetSegment::TRAINING:
      return training_data;
    case DatasetSegment::VALIDATION:
      return validation_data;
    case DatasetSegment::TESTING:
      return testing_data;
    // ALL lands here, as would any other segment without a case of its own.
    default:
      return all_data;
  }
}

// The order of the checks decides which error a caller sees when several apply. Input checks come
// first, then the kinds, the column cut, the field assignments and the checks that read those
// fields. The union is built last, so a rejected dataset never persists one.
void BaseSparkDatasetMixin::initialize(const SparkDatasetParts& parts) {
  using common::InvalidArgument;
  if (parts.feature_names.is_none()) throw InvalidArgument("No feature names specified.");
  nb::list categorical = names_or_empty(parts.categorical_features);
  nb::list continuous = names_or_empty(parts.continuous_features);
  nb::list dates = names_or_empty(parts.date_features);
  nb::list ids = names_or_empty(parts.id_features);
  history = parts.history.is_none() ? nb::object(nb::list()) : parts.history;

  std::vector<nb::object> frames{parts.training_data, parts.validation_data, parts.testing_data};
  nb::object reference;
  for (const nb::object& frame : frames) {
    if (!frame.is_none()) {
      reference = frame;
      break;
    }
  }
  // `reference` is a null handle, not None, until a given frame is found, hence is_valid instead
  // of is_none.
  if (!reference.is_valid()) throw InvalidArgument("Expected training, validation or test data.");
  nb::object session = active_session(frames);
  if (session.is_none()) throw InvalidArgument("Unable to create spark session.");
  nb::module_ types = common::py::cached_module("pyspark.sql.types");
  // A frame without rows and without columns, made from an empty schema.
  empty_pred = session.attr("createDataFrame")(nb::list(), types.attr("StructType")(nb::list()));
  // A split not given is the first given split with no rows: Spark plans it as an empty
  // relation, which the union drops, where a frame made from an empty list of rows would be
  // a scan of its own (run through Python workers) in every read of the union.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    stand_in_splits[i] = frames[i].is_none();
    if (stand_in_splits[i]) frames[i] = reference.attr("limit")(0);
  }

  nb::object target = parts.target_name;
  if (target.is_none()) {
    nb::list columns = common::py::as_list(frames[0].attr("columns"));
    target = columns[nb::len(columns) - 1];
  }
  // Parallel to `frames`: the same index picks the split and the wording for it.
  const char* missing_in[] = {" not in training data", " not in validation data", " not in test data"};
  for (int i = 0; i < 3; ++i) {
    if (!contains(frames[static_cast<std::size_t>(i)].attr("columns"), target)) {
      throw InvalidArgument(text_of(target) + missing_in[i]);
    }
  }
  if (!parts.prediction_name.is_none()) {
    for (int i = 0; i < 3; ++i) {
      if (!contains(frames[static_cast<std::size_t>(i)].attr("columns"), parts.prediction_name)) {
        throw InvalidArgument(text_of(parts.prediction_name) + missing_in[i]);
      }
    }
  }
  nb::list features = common::py::as_list(parts.feature_names);
  // Gives labels numbers, so that the kind rules can work on integers instead of Python objects.
  // The same instance serves every list, here and further down, because numbers are only
  // comparable between lists when they come from one numbering.
  LabelNumbers numbers;
  {
    const std::vector<std::int64_t> given[] = {numbers.of(features), numbers.of(categorical), numbers.of(continuous),
                                               numbers.of(dates), numbers.of(ids)};
    const ResolvedKinds resolved = resolve_kinds({given[0], given[1], given[2], given[3], given[4]});
    if (const std::optional<UnknownKindName> unknown = resolved.unknown) {
      // Indexed by the value of FeatureKind, so the order has to follow that enum; it differs from
      // the order of `given`, where dates come before ids. The position then counts within the
      // chosen list.
      const nb::list* lists[] = {&categorical, &continuous, &ids, &dates};
      throw InvalidArgument(
          unknown_kind_message(unknown->kind, (*lists[static_cast<std::size_t>(unknown->kind)])[unknown->position]));
    }
    if (!resolved.both.empty()) {
      throw InvalidArgument("Features " + list_notation(picked(categorical, resolved.both)) +
                            " are bothcategorical and continuous.");
    }
    // The resolved values are positions in the list as it was given, so each list is picked from
    // itself. Dates and ids stay as the caller gave them.
    categorical = picked(categorical, resolved.categorical);
    continuous = picked(continuous, resolved.continuous);
  }

  // Column cut of very wide frames.
  nb::list training_columns = common::py::as_list(frames[0].attr("columns"));
  // Columns that are neither target nor prediction: 12 columns with a prediction name give 12 - 1
  // - 1 = 10, without one 11.
  const std::int64_t width =
      static_cast<std::int64_t>(nb::len(training_columns)) - 1 - (parts.prediction_name.is_none() ? 0 : 1);
  if (width > kMaximumFeatures) {
    common::py::output("The training dataset has " + std::to_string(width) + " features");
    nb::list kept;
    for (nb::handle column : training_columns) {
      // Tested before appending, so the list stops at exactly the maximum. Target and prediction
      // are passed over without using up a place.
      if (static_cast<std::int64_t>(nb::len(kept)) >= kMaximumFeatures) break;
      if (!column.equal(target) && !column.equal(parts.prediction_name)) kept.append(column);
    }
    nb::list selected = common::py::as_list(kept);
    selected.append(target);
    if (!parts.prediction_name.is_none()) selected.append(parts.prediction_name);
    // Target and prediction were appended after the kept features, so all three splits get the
    // same new column order, which the later equality check and the union depend on.
    for (nb::object& frame : frames) frame = select_names(frame, selected);
    features = kept;
    nb::object sorted = builtin("sorted");
    const std::vector<std::int64_t> retained = numbers.of(kept);
    // A kind list may name columns that were just cut, so each is reduced to the names still kept.
    // Sorting leaves these lists in name order, while feature_names stays in column order.
    for (nb::list* list : {&categorical, &continuous, &dates, &ids}) {
      *list = nb::list(sorted(picked(*list, first_of_each_in(numbers.of(*list), retained))));
    }
    common::py::output("The training dataset has more than " + std::to_string(kMaximumFeatures) +
                       " features.We included only the first " + std::to_string(kMaximumFeatures) +
                       " features in the dataset");
  }

  // The fields are filled before the remaining checks because those read them. An error thrown
  // from here on leaves the object partly filled, with no union formed.
  training_data = frames[0];
  validation_data = frames[1];
  testing_data = frames[2];
  feature_names = common::py::as_list(features);
  categorical_features = categorical;
  continuous_features = continuous;
  date_features = dates;
  id_features = ids;
  target_categorical = parts.target_categorical;
  target_name = target;
  prediction_name = parts.prediction_name;
  prediction_categorical = parts.predictions_categorical;
  id = nb::cast<std::string>(nb::str(common::py::new_uuid4()));
  // A dataset without a name is called by its generated id.
  name = parts.name.is_none() ? nb::object(nb::str(id.c_str())) : parts.name;
  overall_checksum = nb::str("");
  checksum = nb::dict();

  nb::list unspecified;
  // Each feature needs at least one kind. With features a, b, c, categorical a and continuous b,
  // the error names c.
  for (nb::handle f : feature_names) {
    if (!contains(categorical_features, f) && !contains(continuous_features, f) && !contains(id_features, f) &&
        !contains(date_features, f)) {
      unspecified.append(f);
    }
  }
  if (nb::len(unspecified) > 0) {
    throw InvalidArgument("Category of features " + set_notation(unspecified) + " not specified.");
  }
  const std::size_t columns = nb::len(nb::object(training_data.attr("columns")));
  // Exactly one column, the target, may be absent from the feature names. Four columns a, b, p, y
  // with target y need the three names a, b, p, so a prediction column p has to be listed as a
  // feature too.
  if (columns != nb::len(feature_names) + 1) {
    throw InvalidArgument("Expecting " + std::to_string(columns) + " feature names but you provided " +
                          std::to_string(nb::len(feature_names)) + ".");
  }
  nb::list reference_columns = common::py::as_list(training_data.attr("columns"));
  const std::pair<nb::object*, const char*> others[] = {
      {&validation_data, " features in validationdata but you provided "},
      {&testing_data, " features in testdata but you provided "}};
  for (const auto& [frame, message] : others) {
    nb::list own = common::py::as_list(frame->attr("columns"));
    // Compares names and order, because Spark's union matches columns by position: the same names
    // in another order would mix values of different columns.
    if (!own.equal(reference_columns)) {
      throw InvalidArgument("Expecting " + std::to_string(columns) + message + std::to_string(nb::len(own)) + ".");
    }
  }

  // The union keeps as many partitions as the widest split (never none), and stays cached
  // until the dataset is freed. One split given that the caller keeps persisted already holds
  // the union's rows, columns and partitions: it stands for the union, so that its rows are
  // neither read nor kept a second time, and it stays the caller's to release.
  const nb::object* splits[] = {&training_data, &validation_data, &testing_data};
  const nb::object* alone = nullptr;
  int given_splits = 0;
  for (std::size_t i = 0; i < std::size(splits); ++i) {
    if (!stand_in_splits[i]) {
      ++given_splits;
      alone = splits[i];
    }
  }
  if (given_splits == 1 && persisted(*alone)) {
    all_data = *alone;
    owns_union = false;
  } else {
    nb::object joined = training_data.attr("union")(validation_data).attr("union")(testing_data);
    std::int64_t widest = 0;
    // Spark's union adds up the partitions of its inputs. Splits with 8, 4 and 2 would give 14,
    // which coalesce brings down to 8 without a shuffle.
    for (const nb::object* frame : splits) widest = std::max(widest, partitions_of(*frame));
    if (widest > 0) joined = joined.attr("coalesce")(widest);
    spark::py::release_kept_frames();
    // Persisting is lazy: the rows are computed and stored by the first job that reads the union,
    // not here.
    all_data = joined.attr("persist")();
    owns_union = true;
  }

  const std::vector<std::int64_t> given[] = {numbers.of(feature_names), numbers.of(date_features),
                                             numbers.of(id_features)};
  nb::list non_id_date, measured;
  // Categorical and continuous are passed empty, since only dates and ids matter to these two
  // results. For features a, d, i with date d and id i, `others` yields a and `measured` yields a
  // and d.
  const KindPositions positions = kind_positions({given[0], {}, {}, given[1], given[2]});
  // Needed because feature_names may itself contain the target or the prediction, which must not
  // be measured as features.
  auto is_feature = [&](nb::handle f) {
    return !f.equal(target_name) && (prediction_name.is_none() || !f.equal(prediction_name));
  };
  for (std::int64_t position : positions.others) {
    if (is_feature(feature_names[position])) non_id_date.append(feature_names[position]);
  }
  for (std::int64_t position : positions.measured) {
    if (is_feature(feature_names[position])) measured.append(feature_names[position]);
  }
  non_id_date_features = non_id_date;
  measured_features = measured;
}

// The reference points into the Python object, so it is valid only while that object is alive; a
// handle to another type makes the cast throw.
BaseSparkDatasetMixin& spark_state(nb::handle self) { return nb::cast<BaseSparkDatasetMixin&>(self); }

nb::tuple get_restricted_features(const BaseSparkDatasetMixin& d) {
  if (d.has_predictions()) return nb::make_tuple(d.target_name, d.prediction_name);
  return nb::make_tuple(d.target_name);
}

// Calls the Python method instead of the C++ function above, so a class that overrides
// get_restricted_features changes the name lists built from it.
nb::tuple restricted_names(nb::handle self) { return nb::tuple(self.attr("get_restricted_features")()); }

nb::tuple all_feature_names(nb::handle self) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::tuple restricted = restricted_names(self);
  nb::list out;
  for (nb::handle f : d.feature_names) {
    if (!contains(restricted, f)) out.append(f);
  }
  return nb::tuple(out);
}

// Leaves out ids and dates as well. With features a, d, i, where d is a date and i an id, this
// gives a, measured_feature_names_of gives a, d and all_feature_names gives a, d, i.
nb::tuple feature_names_of(nb::handle self) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::tuple restricted = restricted_names(self);
  nb::list out;
  for (nb::handle f : d.feature_names) {
    if (!contains(restricted, f) && !contains(d.id_features, f) && !contains(d.date_features, f)) out.append(f);
  }
  return nb::tuple(out);
}

// Computed from the current lists and the object's own restricted names on each call, unlike the
// measured_features field, which initialize fills once.
nb::tuple measured_feature_names_of(nb::handle self) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::tuple restricted = restricted_names(self);
  nb::list out;
  for (nb::handle f : d.feature_names) {
    if (!contains(restricted, f) && !contains(d.id_features, f)) out.append(f);
  }
  return nb::tuple(out);
}

namespace {

void assign_kind(nb::handle self, nb::handle value, bool categorical) {
  BaseSparkDatasetMixin& d = spark_state(self);
  // Returns the list for the assigned kind first and the one for the opposite kind second. Both
  // fields are written only after the call succeeds, so a rejected value leaves them as they were.
  nb::tuple lists = core::datasets::py::assign_feature_kind(value, d.feature_names, restricted_names(self),
                                                            d.id_features, d.date_features);
  (categorical ? d.categorical_features : d.continuous_features) = nb::borrow<nb::list>(lists[0]);
  (categorical ? d.continuous_features : d.categorical_features) = nb::borrow<nb::list>(lists[1]);
}

}  // namespace

void set_categorical_features(nb::handle self, nb::handle value) { assign_kind(self, value, true); }
void set_continuous_features(nb::handle self, nb::handle value) { assign_kind(self, value, false); }

std::int64_t row_count(nb::handle frame) {
  // A count is a global aggregate: one job without adaptive execution, two with it (three
  // when the count builds a persisted union first).
  const calculation_handlers::py::AggregateJobSettings one_job(frame.attr("sparkSession"));
  return nb::cast<std::int64_t>(frame.attr("count")());
}

nb::object select_names(nb::handle frame, nb::handle names) {
  nb::list columns;
  for (nb::handle name : names) columns.append(column_of(name));
  return frame.attr("select")(columns);
}

nb::object feature(nb::handle self, nb::handle name, nb::handle mask) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  // None and a mask whose text is empty both mean no filter, so the whole column of the union is
  // selected.
  const bool masked = !mask.is_none() && !text_of(mask).empty();
  if (!masked) return d.all_data.attr("select")(column_of(name));
  try {
    // Only errors raised while the plan is built are caught here. Those that arise when Spark
    // evaluates rows surface later, in the job that uses the returned frame.
    return filtered(d.all_data, mask).attr("select")(column_of(name));
  } catch (...) {
    nb::object cause = core::datasets::py::current_exception_object();
    // Must throw, as no return follows it; the caught exception goes along as the cause, so
    // Spark's own message is kept.
    core::datasets::py::raise_value_error_from(
        "Problem with mask \"" + text_of(mask) + "\" for feature \"" + text_of(name) + "\"", cause);
  }
}

// Unlike `feature`, hands the mask to `filtered` without a check of its own and lets errors
// through unchanged.
nb::object feature_of_split(const BaseSparkDatasetMixin& d, DatasetSegment segment, nb::handle name, nb::handle mask) {
  return filtered(d.split_frame(segment), mask).attr("select")(column_of(name));
}

// Goes by the column's Spark type, not by the kind lists, so a categorical feature stored as
// integers is answered by its integer type.
bool is_numerical(const BaseSparkDatasetMixin& d, nb::handle afeature) {
  return is_numeric_type(column_type(d.all_data, afeature));
}

// Brings every row of the union into the driver's memory, so its cost grows with the dataset
// rather than with a summary of it.
nb::object to_dataframe(const BaseSparkDatasetMixin& d) { return d.all_data.attr("toPandas")(); }

}  // namespace pellar::spark::datasets::py
