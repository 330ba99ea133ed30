/*
 * Builds the state that pandas-backed datasets share: training, validation and test parts of
 * features, target and prediction, with each feature assigned to its kinds. Callers fill a
 * `DatasetParts` through `split_parts` and `set_names`, or with one source frame and row
 * positions, and hand it to `initialize`, which checks and stores it. A source frame is kept whole
 * beside its positions, while separately given parts are completed and renumbered at once. The
 * garbage collector reaches that state through `traverse` and `clear`. The memo helpers wrap class
 * members in caches that outlive a single dataset, so `clear_memos` empties them for all datasets
 * together.
 */
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "common/py/checked_objects.hpp"

#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/uuid.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/bounded_cache.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/datasets/py/selection_memo.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/datasets/py/values_internal.hpp"
#include "core/datasets/kind_lists.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// An inclusive limit: 100,000 columns pass untouched and 100,001 are cut to the first 100,000. The
// notice printed by `initialize` spells the number out, so the two change together.
constexpr std::int64_t kMaximumFeatures = 100000;
constexpr std::int64_t kMasksPerSegment = 32;
// Entries per wrapped function, not per dataset: all datasets that call one memoised member share
// these 128.
constexpr std::size_t kMemoCapacity = 128;

nb::handle pandas() { return common::py::cached_module("pandas"); }

// Joins with a comma before each name but the first, so a and b between brackets give ['a', 'b']
// and no names give the bare pair []. Quotes inside a name are not escaped: the text is for
// messages, not for parsing back.
std::string quoted_names(nb::handle names, const char* open, const char* close) {
  std::string text = open;
  bool first = true;
  for (nb::handle name : names) {
    if (!first) text += ", ";
    first = false;
    text += "'" + text_of(name) + "'";
  }
  return text + close;
}

// The result is a new list even where a list was given, so `initialize` can append to it or
// replace it without changing the caller's object.
nb::list as_list(nb::handle sequence) { return sequence.is_none() ? nb::list() : nb::list(sequence); }

// The message that names a kind's name that is no feature.
std::string unknown_kind_message(FeatureKind kind, nb::handle name) {
  // The ID case leaves the switch for the final return, so the function returns a message for a
  // value outside the enumeration too.
  switch (kind) {
    case FeatureKind::kCategorical:
      return "Categorical feature \"" + text_of(name) + "\" not present in features.";
    case FeatureKind::kContinuous:
      return "Continuous feature \"" + text_of(name) + "\" not present in features.";
    case FeatureKind::kDate:
      return "Date feature \"" + text_of(name) + "\" not present in features.";
    case FeatureKind::kId:
      break;
  }
  return "ID feature\" " + text_of(name) + "\" not present in features.";
}

std::int64_t columns_of(nb::handle frame) { return nb::cast<std::int64_t>(frame.attr("shape")[nb::int_(1)]); }

// A target or prediction part that is neither empty nor as long as its split's features
// would pair values with the wrong rows once stacked.
void check_part_length(nb::handle part, std::int64_t rows, const char* split, const char* what) {
  const std::int64_t count = rows_of(part);
  // Empty passes because a part that was not given has been filled with an empty Series by then:
  // for 100 feature rows, 0 and 100 values are accepted and 99 are refused.
  if (count != 0 && count != rows) {
    throw common::InvalidArgument(std::string("The ") + split + " " + what + " has " + std::to_string(count) +
                                  " values but the " + split + " features have " + std::to_string(rows) + " rows.");
  }
}

}  // namespace

std::string list_notation(nb::handle names) { return quoted_names(names, "[", "]"); }

std::string set_notation(nb::handle names) { return quoted_names(names, "{", "}"); }

// Each borrow takes its own reference, so the parts stay alive independently of the caller's
// handles. Parts not given stay None here and are filled by `initialize`. The feature names and
// kinds are not set here.
DatasetParts split_parts(nb::handle x_train, nb::handle y_train, nb::handle prediction_train, nb::handle x_valid,
                         nb::handle y_valid, nb::handle prediction_valid, nb::handle x_test, nb::handle y_test,
                         nb::handle prediction_test) {
  DatasetParts parts;
  parts.x_train = nb::borrow(x_train);
  parts.y_train = nb::borrow(y_train);
  parts.prediction_train = nb::borrow(prediction_train);
  parts.x_valid = nb::borrow(x_valid);
  parts.y_valid = nb::borrow(y_valid);
  parts.prediction_valid = nb::borrow(prediction_valid);
  parts.x_test = nb::borrow(x_test);
  parts.y_test = nb::borrow(y_test);
  parts.prediction_test = nb::borrow(prediction_test);
  return parts;
}

// The two flags follow Python's truth rules, so None counts as false. Feature names and the
// categorical and continuous lists are not touched: the caller sets them, and `initialize` refuses
// parts whose feature names are None.
void set_names(DatasetParts& parts, nb::handle id_features, nb::handle date_features, nb::handle target_name,
               nb::handle prediction_name, nb::handle name, nb::handle target_categorical,
               nb::handle prediction_categorical) {
  parts.id_features = nb::borrow(id_features);
  parts.date_features = nb::borrow(date_features);
  parts.target_name = nb::borrow(target_name);
  parts.prediction_name = nb::borrow(prediction_name);
  parts.name = nb::borrow(name);
  parts.target_categorical = common::py::truth(target_categorical);
  parts.prediction_categorical = common::py::truth(prediction_categorical);
}

// Takes the parts by value because it rewrites them on the way. The steps depend on their order:
// names before the empty parts that carry them, kinds before the column cut that shortens their
// lists, and the cut before the counts that compare names with columns. Bad input is reported as
// `InvalidArgument`.
void BasePandasDatasetMixin::initialize(DatasetParts a) {
  nb::handle pd = pandas();
  nb::object feature_names = a.feature_names;
  // 1-2. Names.
  if (feature_names.is_none()) throw common::InvalidArgument("No feature names specified.");
  target_name = a.target_name.is_none() ? nb::str("target") : a.target_name;
  // Tuple names (a MultiIndex's) cannot name columns in conditions, profiles and records.
  nb::list names = as_list(feature_names);
  // The target and prediction names join the copy only for this check; `feature_names` itself
  // keeps the features alone.
  names.append(target_name);
  if (!a.prediction_name.is_none()) names.append(a.prediction_name);
  if (const std::string refusal = unusable_names_message(names); !refusal.empty()) {
    throw common::InvalidArgument(refusal);
  }
  prediction_name = a.prediction_name;
  // 3-4. Kind lists and history.
  nb::list categorical = as_list(a.categorical_features);
  nb::list continuous = as_list(a.continuous_features);
  nb::list dates = as_list(a.date_features);
  nb::list ids = as_list(a.id_features);
  // Unlike the kind lists, a given history is not copied: the dataset and the caller share one
  // object.
  history = a.history.is_none() ? nb::list() : a.history;

  // A dataset cut from one frame keeps the frame and the row positions; one wider than the
  // column cut takes its parts now and goes the way of given parts.
  bool cut = !a.source_features.is_none();
  if (cut) {
    // Parts of other lengths than the features are taken now, so that they fail or are
    // padded as given parts are.
    const std::int64_t rows = rows_of(a.source_features);
    // With 1,000 feature rows, a target of 999 makes this false, and the parts are taken by
    // position below. A missing prediction does not count against alignment.
    const bool aligned =
        rows_of(a.source_target) == rows && (a.source_prediction.is_none() || rows_of(a.source_prediction) == rows);
    cut = aligned && columns_of(a.source_features) <= kMaximumFeatures;
  }
  if (!a.source_features.is_none() && !cut) {
    // The pointers write into the fields of `a`, so this must run before those fields are copied
    // into `features`, `targets` and `predictions`. The same positions select from every source,
    // which keeps rows paired, and a source that is None leaves its three parts as they were.
    nb::object* given[3][3] = {{&a.x_train, &a.x_valid, &a.x_test},
                               {&a.y_train, &a.y_valid, &a.y_test},
                               {&a.prediction_train, &a.prediction_valid, &a.prediction_test}};
    nb::object sources[3] = {a.source_features, a.source_target, a.source_prediction};
    for (int kind = 0; kind < 3; ++kind) {
      for (int split = 0; split < 3; ++split) {
        if (!sources[kind].is_none()) *given[kind][split] = sources[kind].attr("iloc")[a.split_positions[split]];
      }
    }
  }
  // Two kinds of absence are kept apart: None marks a source that was not given, a null object a
  // part or stacked frame that has not been made. Resetting both keeps results of an earlier call
  // from being taken for this dataset's.
  for (nb::object& source : sources_) source = nb::none();
  for (auto& kind : parts_) {
    for (nb::object& made : kind) made = nb::object();
  }
  for (nb::object& made : stacked_) made = nb::object();
  stacked_order_.reset();

  // 5-6. Parts that were not given.
  nb::object features[3] = {a.x_train, a.x_valid, a.x_test};
  nb::object targets[3] = {a.y_train, a.y_valid, a.y_test};
  nb::object predictions[3] = {a.prediction_train, a.prediction_valid, a.prediction_test};
  // A missing split takes the training frame's columns (and their types) when those are the
  // feature names, so that stacking keeps the columns' types.
  nb::object given_training = a.x_train;
  // `equals` compares order as well as labels: a training frame with columns b, a does not match
  // the names a, b, and missing splits are then built from the names alone.
  const bool training_has_the_names =
      !given_training.is_none() && nb::cast<bool>(given_training.attr("columns").attr("equals")(
                                       pd.attr("Index")(common::py::as_list(feature_names))));
  for (int i = 0; i < 3 && !cut; ++i) {
    // A frame without rows and without columns (a builder's empty split) holds nothing
    // that could be checked against the names: it is filled like a missing one.
    if (!features[i].is_none() && rows_of(features[i]) == 0 && columns_of(features[i]) == 0) {
      features[i] = nb::none();
    }
    if (features[i].is_none()) {
      // Slicing with `slice(0)` takes no rows but keeps every column with its dtype, whereas a
      // frame made from names alone has untyped columns.
      features[i] =
          training_has_the_names
              ? nb::object(given_training.attr("iloc")[common::py::cached_module("builtins").attr("slice")(0)])
              : pd.attr("DataFrame")("columns"_a = common::py::as_list(feature_names));
    }
    if (targets[i].is_none()) targets[i] = pd.attr("Series")(nb::list(), "dtype"_a = "int64", "name"_a = target_name);
  }
  // A dataset cut from a frame without predictions makes its empty prediction parts when
  // they are first read.
  for (int i = 0; i < 3 && !cut; ++i) {
    if (predictions[i].is_none()) {
      // The dtype comes from the target of the same split, so the loop above must have filled
      // missing targets first.
      predictions[i] = pd.attr("Series")(nb::list(), "dtype"_a = targets[i].attr("dtype"), "name"_a = prediction_name);
    }
  }

  // 7-9. Kinds, compared by label numbers.
  LabelNumbers numbers;
  {
    const std::vector<std::int64_t> given[] = {numbers.of(feature_names), numbers.of(categorical),
                                               numbers.of(continuous), numbers.of(dates), numbers.of(ids)};
    const ResolvedKinds resolved = resolve_kinds({given[0], given[1], given[2], given[3], given[4]});
    if (const std::optional<UnknownKindName> unknown = resolved.unknown) {
      // Indexed by the value of `FeatureKind`, so the order here must be that of its enumerators;
      // it differs from the order in which the lists are passed to `resolve_kinds`. The position
      // refers to the list as given, which is why the lookup comes before the lists are replaced.
      const nb::list* lists[] = {&categorical, &continuous, &ids, &dates};
      nb::handle name = (*lists[static_cast<std::size_t>(unknown->kind)])[unknown->position];
      throw common::InvalidArgument(unknown_kind_message(unknown->kind, name));
    }
    if (!resolved.both.empty()) {
      throw common::InvalidArgument("Features " + list_notation(picked(categorical, resolved.both)) +
                                    " are  both categorical and continuous.");
    }
    categorical = picked(categorical, resolved.categorical);
    continuous = picked(continuous, resolved.continuous);
  }

  // 10. Column cut.
  const std::int64_t width = columns_of(cut ? a.source_features : features[0]);
  // Reached only with parts in hand: a source frame this wide was already split into parts above,
  // so `features` holds three frames to cut.
  if (width > kMaximumFeatures) {
    common::py::output("The training dataset has " + std::to_string(width) + " features");
    nb::object cut = common::py::cached_module("builtins").attr("slice")(nb::int_(kMaximumFeatures));
    nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
    for (nb::object& frame : features) frame = frame.attr("iloc")[common::py::tuple_of(all_rows, cut)];
    feature_names = feature_names[cut];
    nb::object sorted = common::py::cached_module("builtins").attr("sorted");
    // The kind lists are reduced to the names that survived, since a name of a dropped column
    // would no longer be found among the features. Numbering the shortened `feature_names` is what
    // makes the difference, so it follows the slice.
    const std::vector<std::int64_t> kept = numbers.of(feature_names);
    for (nb::list* list : {&categorical, &continuous, &ids, &dates}) {
      *list = nb::list(sorted(picked(*list, first_of_each_in(numbers.of(*list), kept))));
    }
    common::py::output(
        "The training dataset has more than 100000 features. We included only the first 100000 "
        "features in the dataset");
  }

  // 11-12. Renumbered parts and the stored names.
  if (cut) {
    sources_[kFeaturesPart] = a.source_features;
    sources_[kTargetPart] = a.source_target;
    sources_[kPredictionPart] = a.source_prediction;
    for (int i = 0; i < 3; ++i) {
      positions_[i] = a.split_positions[i];
      // For the later splits, target and prediction are settled now as empty Series, while their
      // features still come from the source frame and positions.
      if (a.training_frame_only && i > 0) {
        parts_[kTargetPart][i] = pd.attr("Series")(nb::list(), "dtype"_a = "int64", "name"_a = target_name);
        parts_[kPredictionPart][i] = pd.attr("Series")(nb::list(), "dtype"_a = "int64", "name"_a = prediction_name);
      }
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      // Each part's rows are renumbered from 0, so features, target and prediction agree by index
      // as well as by position. Without `drop`, the old index would become an extra column.
      parts_[kFeaturesPart][i] = features[i].attr("reset_index")("drop"_a = true);
      parts_[kTargetPart][i] = targets[i].attr("reset_index")("drop"_a = true);
      parts_[kPredictionPart][i] = predictions[i].attr("reset_index")("drop"_a = true);
    }
  }
  this->feature_names = feature_names;
  categorical_features = categorical;
  continuous_features = continuous;
  date_features = dates;
  id_features = ids;
  target_categorical = a.target_categorical;
  prediction_categorical = a.prediction_categorical;
  name = a.name;
  id = nb::cast<std::string>(common::py::to_str(common::py::new_uuid4()));

  // 13-17. Counts.
  const auto num_features = static_cast<std::int64_t>(nb::len(feature_names));
  // Splits of one source frame share its columns, so with `cut` only the number of names can
  // disagree. Otherwise the widths are read after the column cut.
  const std::int64_t num_train = cut ? width : columns_of(features[0]);
  const std::int64_t num_valid = cut ? width : columns_of(features[1]);
  const std::int64_t num_test = cut ? width : columns_of(features[2]);
  // Numbered again because the kind lists, and after a column cut the names too, have changed
  // since `resolve_kinds`. The resulting positions index the final `feature_names`.
  const std::vector<std::int64_t> given[] = {numbers.of(feature_names), numbers.of(categorical), numbers.of(continuous),
                                             numbers.of(dates), numbers.of(ids)};
  const KindPositions positions = kind_positions({given[0], given[1], given[2], given[3], given[4]});
  if (!positions.unspecified.empty()) {
    throw common::InvalidArgument("Category of features " + set_notation(picked(feature_names, positions.unspecified)) +
                                  "  are not specified.");
  }
  if (num_features != num_train) {
    throw common::InvalidArgument("Expecting " + std::to_string(num_train) + " feature names  but you provided " +
                                  std::to_string(num_features) + ".");
  }
  if (num_valid != num_train) {
    throw common::InvalidArgument("Expecting " + std::to_string(num_train) +
                                  " features in validation data but you provided " + std::to_string(num_valid) + ".");
  }
  if (num_test != num_train) {
    throw common::InvalidArgument("Expecting " + std::to_string(num_train) +
                                  " features in test data but you provided " + std::to_string(num_test) + ".");
  }
  const char* splits[] = {"training", "validation", "testing"};
  // Skipped for a source frame: its sources were found equally long above, and one set of
  // positions cuts them all.
  for (int i = 0; i < 3 && !cut; ++i) {
    const std::int64_t rows = rows_of(features[i]);
    check_part_length(targets[i], rows, splits[i], "target");
    check_part_length(predictions[i], rows, splits[i], "prediction");
  }

  // 18. Column positions by kind.
  auto position_list = [](const std::vector<std::int64_t>& found) {
    nb::list out = common::py::new_list();
    for (std::int64_t position : found) out.append(position);
    return out;
  };
  date_indices = position_list(positions.dates);
  id_indices = position_list(positions.ids);
  non_date_id_indices = position_list(positions.others);
  measured_indices = position_list(positions.measured);

  // 19-21. The stacked and joined frames are made on first access.

  // 22-23. Checksums (filled by the concrete kind), evaluation caches, column store.
  overall_checksum = nb::str("");
  checksum = nb::dict();
  eval_cache = nb::dict();
  // Every segment gets its entry here, each with a cache of its own, so filling one segment's
  // cache cannot push out another's results.
  for (DatasetSegment segment :
       {DatasetSegment::ALL, DatasetSegment::TRAINING, DatasetSegment::VALIDATION, DatasetSegment::TESTING}) {
    eval_cache[nb::cast(segment)] = nb::cast(Cache(kMasksPerSegment, nb::none()));
  }
  prediction_cache = nb::none();
}

// Reports each Python object the state owns to the garbage collector; a new member holding one
// must be added here, or reference cycles through it cannot be recognised. `Py_VISIT` skips null,
// so parts not made yet need no test, and it returns at once when the visitor answers non-zero, as
// the explicit checks do.
int BasePandasDatasetMixin::traverse(visitproc visit, void* arg) const {
  for (const auto& kind : parts_) {
    for (const nb::object& made : kind) Py_VISIT(made.ptr());
  }
  for (const nb::object& source : sources_) Py_VISIT(source.ptr());
  for (const nb::object& rows : positions_) Py_VISIT(rows.ptr());
  for (const nb::object& made : stacked_) Py_VISIT(made.ptr());
  if (stacked_order_) Py_VISIT(stacked_order_->owner.ptr());
  if (int result = common::py::visit_all(visit, arg, feature_names, categorical_features, continuous_features,
                                         date_features, id_features);
      result != 0) {
    return result;
  }
  if (int result = common::py::visit_all(visit, arg, target_name, prediction_name, name, history, date_indices,
                                         id_indices, non_date_id_indices, measured_indices);
      result != 0) {
    return result;
  }
  if (int result = common::py::visit_all(visit, arg, overall_checksum, checksum, eval_cache, prediction_cache);
      result != 0) {
    return result;
  }
  if (int result = table.traverse(visit, arg); result != 0) return result;
  return native.traverse(visit, arg);
}

// Assigning a default state drops all the owned references together, which breaks cycles; a new
// member needs no line of its own here.
void BasePandasDatasetMixin::clear() { *this = BasePandasDatasetMixin(); }

// The reference points into the Python object, so it is valid only while `self` is alive. An
// object of another type makes the cast throw.
BasePandasDatasetMixin& dataset_state(nb::handle self) { return nb::cast<BasePandasDatasetMixin&>(self); }

// The handle owns no reference, so a caller that may outlive the dataset must take its own. A
// value outside the four segments is read as the whole data.
nb::handle segment_frame(const BasePandasDatasetMixin& dataset, DatasetSegment segment) {
  switch (segment) {
    case DatasetSegment::ALL:
      return dataset.all_data();
    case DatasetSegment::TRAINING:
      return dataset.x_train();
    case DatasetSegment::VALIDATION:
      return dataset.x_valid();
    case DatasetSegment::TESTING:
      return dataset.x_test();
  }
  return dataset.all_data();
}

// The cache keys on the arguments, which must therefore be hashable. For a method that includes
// the dataset itself, so an entry keeps its dataset alive until it is displaced or cleared: the
// 129th distinct call drops the least recently used.
nb::object memoised(nb::handle function) {
  return common::py::cached_module("functools").attr("lru_cache")("maxsize"_a = kMemoCapacity)(function);
}

// Replaces the members on the class, so all instances share one cache per member. A second call
// with the same name would wrap the wrapper.
void memoise_members(nb::handle cls, std::initializer_list<const char*> names) {
  for (const char* name : names) nb::setattr(cls, name, memoised(nb::getattr(cls, name)));
}

void clear_memos() {
  nb::handle mixin = nb::type<BasePandasDatasetMixin>();
  // These members must have been memoised before this runs, since `cache_clear` exists on the
  // wrapper and not on a plain function.
  for (const char* member : {"feature_validation", "get_segment_data", "filter_count"}) {
    mixin.attr(member).attr("cache_clear")();
  }
  // A wrapper set on the subclass has a cache of its own, which clearing the mixin's does not
  // reach.
  nb::type<BiasPandasDataset>().attr("get_segment_data").attr("cache_clear")();
  // The cast yields a reference to the memo held by the class, so the shared one is emptied and
  // not a copy.
  nb::cast<SelectionMemo&>(nb::type<SimplePandasPredictionCache>().attr("_query_memo")).clear();
  nb::cast<SelectionMemo&>(nb::type<BiasPandasPredictionCache>().attr("_query_memo")).clear();
}

}  // namespace pellar::core::datasets::py
