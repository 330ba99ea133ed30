/*
 * Turns the constructor's arguments into the stored state that the rest of the dataset reads.
 * base_init fills in missing splits, checks names and lengths, sorts features into kinds, and then
 * derives column positions and the stacked and joined frames. The order matters: rows are
 * renumbered before they are stored and joined, because the joins match by row label, and
 * positions are counted after the cut to the maximum width. Arguments that fail a check end in
 * InvalidArgument, and attributes set before that point stay on the instance.
 */
#include <array>

#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/pandas_dataset.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// Exactly 100000 columns pass uncut; 100001 lose the last one. The message in base_init spells the
// number out, so both change together.
constexpr std::int64_t kMaximumFeatures = 100000;

constexpr std::array<ParameterSpec, 20> kBaseParameters = {{
    {"x_train"},
    {"y_train"},
    {"prediction_train"},
    {"x_valid"},
    {"y_valid"},
    {"prediction_valid"},
    {"x_test"},
    {"y_test"},
    {"prediction_test"},
    {"feature_names"},
    {"categorical_features"},
    {"continuous_features"},
    {"date_features"},
    {"id_features"},
    {"history"},
    {"target_name"},
    {"prediction_name"},
    {"name"},
    {"target_categorical", Default::kTrue},
    {"prediction_categorical", Default::kTrue},
}};

nb::handle pandas() { return common::py::cached_module("pandas"); }

std::string text_of(nb::handle value) { return nb::cast<std::string>(common::py::to_str(value)); }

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

nb::list as_list(nb::handle sequence) { return sequence.is_none() ? nb::list() : nb::list(sequence); }

// The names of `names` that are in `among`, in the order of `names`, each once.
nb::list names_in(nb::handle names, nb::handle among, bool keep) {
  // keep turns the choice round: from a, b, a among {b}, true gives [b] and false gives [a]. Names
  // must be hashable, since both lookups are sets.
  nb::list result;
  nb::object set = nb::module_::import_("builtins").attr("set")(among);
  nb::object seen = nb::module_::import_("builtins").attr("set")();
  for (nb::handle name : names) {
    if (common::py::sequence_contains(set, name) == keep && !common::py::sequence_contains(seen, name)) {
      seen.attr("add")(name);
      result.append(name);
    }
  }
  return result;
}

void check_kind(nb::handle names, nb::handle known, const char* prefix, const char* middle) {
  // dict.fromkeys drops repeats but keeps the order, so the error names the first unknown feature
  // in the caller's own order.
  nb::object distinct = nb::module_::import_("builtins").attr("dict").attr("fromkeys")(names);
  for (nb::handle name : distinct) {
    if (!common::py::sequence_contains(known, name)) {
      throw common::InvalidArgument(std::string(prefix) + middle + text_of(name) + "\" not present in features.");
    }
  }
}

std::int64_t rows_of(nb::handle part) { return static_cast<std::int64_t>(nb::len(part)); }

std::int64_t columns_of(nb::handle frame) { return nb::cast<std::int64_t>(frame.attr("shape")[nb::int_(1)]); }

// A target or prediction part that is neither empty nor as long as its split's features
// would pair values with the wrong rows once stacked.
void check_part_length(nb::handle part, std::int64_t rows, const char* split, const char* what) {
  // Zero values stand for a part that was not given. For 100 rows, 0 and 100 values pass and 40
  // are refused.
  const std::int64_t count = rows_of(part);
  if (count != 0 && count != rows) {
    throw common::InvalidArgument(std::string("The ") + split + " " + what + " has " + std::to_string(count) +
                                  " values but the " + split + " features have " + std::to_string(rows) + " rows.");
  }
}

// concat along columns matches rows by label, not by place, and fills gaps with missing values, so
// the parts must carry the same 0..n-1 numbering.
nb::object side_by_side(nb::list parts) { return pandas().attr("concat")(parts, "axis"_a = 1); }

}  // namespace

std::span<const ParameterSpec> base_parameters() { return kBaseParameters; }

std::string list_notation(nb::handle names) { return quoted_names(names, "[", "]"); }

std::string set_notation(nb::handle names) { return quoted_names(names, "{", "}"); }

nb::object padded_part(nb::handle part, std::int64_t rows) {
  if (rows_of(part) == 0 && rows > 0) {
    // None of the labels 0..rows-1 exists in an empty part, so reindex gives that many missing
    // values: for 3 rows, three of them. The name is kept, but an integer type gives way to one
    // that can hold missing values.
    return part.attr("reindex")(nb::module_::import_("builtins").attr("range")(rows));
  }
  return nb::borrow(part);
}

nb::object stack_parts(nb::list parts) {
  nb::list kept;
  for (nb::handle part : parts) {
    if (rows_of(part) > 0) kept.append(part);
  }
  // Parts without rows would only turn the stacked columns into objects.
  if (kept.size() == 0) kept = parts;
  // Fresh labels are what keeps the stacks joinable: parts of 2, 0 and 3 rows come out labelled 0
  // to 4, the same for features and target.
  return pandas().attr("concat")(kept, "ignore_index"_a = true);
}

void base_init(nb::handle self, const BoundArguments& a) {
  nb::handle pd = pandas();
  nb::object feature_names = a["feature_names"];
  // 1-2. Names.
  if (feature_names.is_none()) throw common::InvalidArgument("No feature names specified.");
  // The target falls back to a name, while prediction_name stays None when not given; None is what
  // later marks a dataset without predictions.
  nb::object target_name = a["target_name"].is_none() ? nb::str("target") : a["target_name"];
  nb::object prediction_name = a["prediction_name"];
  nb::setattr(self, "_target_name", target_name);
  nb::setattr(self, "_prediction_name", prediction_name);
  // 3-4. Kind lists and history.
  nb::list categorical = as_list(a["categorical_features"]);
  nb::list continuous = as_list(a["continuous_features"]);
  nb::list dates = as_list(a["date_features"]);
  nb::list ids = as_list(a["id_features"]);
  nb::setattr(self, "_history", a["history"].is_none() ? nb::list() : a["history"]);

  // 5-6. Parts that were not given.
  const char* feature_keys[] = {"x_train", "x_valid", "x_test"};
  const char* target_keys[] = {"y_train", "y_valid", "y_test"};
  const char* prediction_keys[] = {"prediction_train", "prediction_valid", "prediction_test"};
  nb::object features[3];
  nb::object targets[3];
  nb::object predictions[3];
  // A missing split takes the training frame's columns (and their types) when those are the
  // feature names, so that stacking keeps the columns' types.
  nb::object given_training = a["x_train"];
  // equals asks for the same names in the same order, so a frame with columns b, a does not serve
  // for the names a, b.
  const bool training_has_the_names =
      !given_training.is_none() &&
      nb::cast<bool>(given_training.attr("columns").attr("equals")(pd.attr("Index")(list_of(feature_names))));
  for (int i = 0; i < 3; ++i) {
    features[i] = a[feature_keys[i]];
    // A frame without rows and without columns (a builder's empty split) holds nothing
    // that could be checked against the names: it is filled like a missing one.
    if (!features[i].is_none() && rows_of(features[i]) == 0 && columns_of(features[i]) == 0) {
      features[i] = nb::none();
    }
    if (features[i].is_none()) {
      // slice(0) takes no rows but keeps columns and types; the plain DataFrame has the columns
      // only, without the types.
      features[i] = training_has_the_names
                        ? nb::object(given_training.attr("iloc")[nb::module_::import_("builtins").attr("slice")(0)])
                        : pd.attr("DataFrame")("columns"_a = list_of(feature_names));
    }
    targets[i] = a[target_keys[i]];
    // The type is given because an empty list tells pandas nothing about it, and the name becomes
    // the column name in the joined frames.
    if (targets[i].is_none()) targets[i] = pd.attr("Series")(nb::list(), "dtype"_a = "int64", "name"_a = target_name);
  }
  for (int i = 0; i < 3; ++i) {
    predictions[i] = a[prediction_keys[i]];
    if (predictions[i].is_none()) {
      predictions[i] =
          pd.attr("Series")(nb::list(), "dtype"_a = targets[i].attr("dtype"), "name"_a = prediction_name);
    }
  }

  // 7-9. Kinds.
  nb::object known = nb::module_::import_("builtins").attr("set")(feature_names);
  check_kind(categorical, known, "Categorical feature ", "\"");
  check_kind(continuous, known, "Continuous feature ", "\"");
  check_kind(dates, known, "Date feature ", "\"");
  check_kind(ids, known, "ID feature", "\" ");
  // Checked before ids and dates are taken out, so a name listed as both kinds is refused even
  // when it is also an id.
  nb::list both = names_in(categorical, continuous, true);
  if (both.size() > 0) {
    throw common::InvalidArgument("Features " + list_notation(both) + " are  both categorical and continuous.");
  }
  // Being an id or a date outranks the other kinds: a feature listed under ids and categorical
  // stays only in ids.
  nb::list id_and_date = list_of(ids);
  id_and_date.extend(dates);
  categorical = names_in(categorical, id_and_date, false);
  continuous = names_in(continuous, id_and_date, false);

  // 10. Column cut.
  const std::int64_t width = columns_of(features[0]);
  if (width > kMaximumFeatures) {
    common::py::output("The training dataset has " + std::to_string(width) + " features");
    nb::object cut = nb::module_::import_("builtins").attr("slice")(nb::int_(kMaximumFeatures));
    nb::object all_rows = nb::module_::import_("builtins").attr("slice")(nb::none());
    // The loop variable is a reference, so the cut frames replace the ones in features. A split
    // narrower than the limit passes unchanged and is caught by the counts below.
    for (nb::object& frame : features) frame = frame.attr("iloc")[nb::make_tuple(all_rows, cut)];
    // Names are cut at the same place, or positions and columns would no longer match. The kind
    // lists then lose the dropped names and, in this case only, are sorted.
    feature_names = feature_names[cut];
    nb::object sorted = nb::module_::import_("builtins").attr("sorted");
    categorical = nb::list(sorted(names_in(categorical, feature_names, true)));
    continuous = nb::list(sorted(names_in(continuous, feature_names, true)));
    ids = nb::list(sorted(names_in(ids, feature_names, true)));
    dates = nb::list(sorted(names_in(dates, feature_names, true)));
    common::py::output("The training dataset has more than 100000 features. We included only the first 100000 "
                       "features in the dataset");
  }

  // 11-12. Renumbered parts and the stored names.
  for (int i = 0; i < 3; ++i) {
    // Row labels from the caller are dropped: a part labelled 5, 9 becomes 0, 1. Features and
    // target may arrive with different labels, which a join by label would not pair. reset_index
    // returns a new object, so the caller's frames keep theirs.
    features[i] = features[i].attr("reset_index")("drop"_a = true);
    targets[i] = targets[i].attr("reset_index")("drop"_a = true);
    predictions[i] = predictions[i].attr("reset_index")("drop"_a = true);
  }
  const char* feature_fields[] = {"_x_train", "_x_valid", "_x_test"};
  const char* target_fields[] = {"_y_train", "_y_valid", "_y_test"};
  const char* prediction_fields[] = {"_prediction_train", "_prediction_valid", "_prediction_test"};
  for (int i = 0; i < 3; ++i) {
    nb::setattr(self, feature_fields[i], features[i]);
    nb::setattr(self, target_fields[i], targets[i]);
    nb::setattr(self, prediction_fields[i], predictions[i]);
  }
  nb::setattr(self, "_feature_names", feature_names);
  nb::setattr(self, "_categorical_features", categorical);
  nb::setattr(self, "_continuous_features", continuous);
  nb::setattr(self, "_date_features", dates);
  nb::setattr(self, "_id_features", ids);
  nb::setattr(self, "_target_categorical", a["target_categorical"]);
  nb::setattr(self, "_prediction_categorical", a["prediction_categorical"]);
  nb::setattr(self, "_name", a["name"]);
  nb::setattr(self, "_id", common::py::to_str(common::py::cached_module("uuid").attr("uuid4")()));

  // 13-17. Counts.
  const auto num_features = static_cast<std::int64_t>(nb::len(feature_names));
  const std::int64_t num_train = columns_of(features[0]);
  const std::int64_t num_valid = columns_of(features[1]);
  const std::int64_t num_test = columns_of(features[2]);
  nb::list specified = list_of(categorical);
  specified.extend(continuous);
  specified.extend(ids);
  specified.extend(dates);
  // After the filtering above, a feature must still be in one of the four lists; with names a, b,
  // c and only a and b listed, the error shows {'c'}.
  nb::list unspecified = names_in(feature_names, specified, false);
  if (unspecified.size() > 0) {
    throw common::InvalidArgument("Category of features " + set_notation(unspecified) + "  are not specified.");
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
  for (int i = 0; i < 3; ++i) {
    const std::int64_t rows = rows_of(features[i]);
    check_part_length(targets[i], rows, splits[i], "target");
    check_part_length(predictions[i], rows, splits[i], "prediction");
  }

  // 18. Column positions by kind.
  nb::list date_indices;
  nb::list id_indices;
  nb::list other_indices;
  std::int64_t position = 0;
  nb::object date_set = nb::module_::import_("builtins").attr("set")(dates);
  nb::object id_set = nb::module_::import_("builtins").attr("set")(ids);
  // feature_names must follow the column order, since position serves as the column number in
  // iloc: id, age, day gives ids [0], dates [2] and others [1]. A name that is both date and id is
  // entered in both lists.
  for (nb::handle name : feature_names) {
    const bool is_date = common::py::sequence_contains(date_set, name);
    const bool is_id = common::py::sequence_contains(id_set, name);
    if (is_date) date_indices.append(position);
    if (is_id) id_indices.append(position);
    if (!is_date && !is_id) other_indices.append(position);
    ++position;
  }
  nb::setattr(self, "_date_indices", date_indices);
  nb::setattr(self, "_id_indices", id_indices);
  nb::setattr(self, "_non_date_id_indices", other_indices);

  // 19-21. Stacked and joined frames; missing targets and predictions are padded with
  // missing values so that row i is always one record.
  nb::list feature_parts;
  nb::list target_parts;
  nb::list prediction_parts;
  const bool with_predictions = !prediction_name.is_none();
  for (int i = 0; i < 3; ++i) {
    const std::int64_t rows = rows_of(features[i]);
    feature_parts.append(features[i]);
    // With 3 training rows lacking a target and 2 validation rows having one, the stack is three
    // missing values and then the two; unpadded, the two would land on the first training rows.
    target_parts.append(padded_part(targets[i], rows));
    // Without a prediction name there is no prediction column to keep aligned.
    prediction_parts.append(with_predictions ? padded_part(predictions[i], rows) : predictions[i]);
  }
  nb::object all_features = stack_parts(feature_parts);
  nb::object all_target = stack_parts(target_parts);
  nb::object all_prediction = stack_parts(prediction_parts);
  nb::setattr(self, "_all_features", all_features);
  nb::setattr(self, "_all_target", all_target);
  nb::setattr(self, "_all_prediction", all_prediction);
  auto joined = [&](nb::handle x, nb::handle y, nb::handle prediction) {
    nb::list parts;
    parts.append(x);
    parts.append(y);
    if (with_predictions) parts.append(prediction);
    return side_by_side(parts);
  };
  nb::setattr(self, "_all_data", joined(all_features, all_target, all_prediction));
  // The split frames use the unpadded parts; an empty target has no labels, so the join itself
  // fills its column with missing values.
  nb::setattr(self, "_all_training", joined(features[0], targets[0], predictions[0]));
  nb::setattr(self, "_all_validation", joined(features[1], targets[1], predictions[1]));
  nb::setattr(self, "_all_testing", joined(features[2], targets[2], predictions[2]));

  // 22-23. Checksums (filled by the concrete kind), evaluation caches, column store.
  nb::setattr(self, "_overall_checksum", nb::str(""));
  nb::setattr(self, "_checksum", nb::dict());
  nb::object cache = nb::module_::import_("pellar_navlet._native.core.datasets.utils").attr("Cache");
  nb::dict caches;
  // Each segment gets a cache of its own, so results for the same condition on different segments
  // stay apart.
  for (nb::handle segment : nb::module_::import_("pellar_navlet._native.core.datasets.abstract_dataset")
                                .attr("DatasetSegment")) {
    caches[segment] = cache();
  }
  nb::setattr(self, "_eval_cache", caches);
  // Starts empty. The instance owns it, and column_store hands out references to this object.
  nb::setattr(self, "_native", nb::cast(ColumnStore()));
}

void mixin_init(nb::handle self, nb::args args, nb::kwargs kwargs) {
  base_init(self, bind_arguments("__init__", kBaseParameters, args, kwargs));
}

}  // namespace pellar::core::datasets::py
