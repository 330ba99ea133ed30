/*
 * Turns a user's tables into a built dataset in one call. Each entry point first brings the
 * features to pandas, refuses input the factories could not use, with a sentence saying what to
 * give instead, and joins a separate target to its features. The column roles are then gathered
 * into `FactoryOptions`, a builder factory fills a builder from the frame or the three split
 * frames, and the built dataset is announced if asked. The conversion has to come first: the later
 * checks rely on pandas attributes, and it decides through `named_here` whether integers in the
 * roles mean column positions.
 */
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/native_signature.hpp"
#include "common/py/python_errors.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/config/py/records.hpp"
#include "common/py/event_bus.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/dataset_entry_points.hpp"
#include "core/datasets/split_plan.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

// Python's bool is a subclass of int, so without the second test True would pass for column
// position 1.
bool is_integer(nb::handle value) { return nb::isinstance<nb::int_>(value) && !nb::isinstance<nb::bool_>(value); }

// The module-qualified name tells apart types that share a short name: a list is shown as
// "builtins.list".
std::string type_text(nb::handle value) {
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
  return nb::cast<std::string>(nb::str(type.attr("__module__"))) + "." +
         nb::cast<std::string>(nb::str(type.attr("__qualname__")));
}

// Recognises Polars by the module of the value's type, so Polars is not imported for users who do
// not have it. The dot in the prefix matters: "polars.dataframe.frame" matches, while a type from
// a module "polars_tools" does not.
bool from_polars(nb::handle value) {
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
  const std::string module = nb::cast<std::string>(nb::str(nb::getattr(type, "__module__", nb::str(""))));
  return module == "polars" || module.rfind("polars.", 0) == 0;
}

// The made name of column `position` of an array given as a table.
nb::str array_column(long position) { return nb::str(("x" + std::to_string(position)).c_str()); }

// A table of features as the builders read it: a pandas frame (or series) as given, a
// Polars frame as its pandas frame, a two-dimensional NumPy array as a frame whose columns
// are named x0, x1, ... (`named_here` is then set). Anything else is refused with a sentence.
nb::object features_frame(nb::handle features, const std::string& option, bool& named_here) {
  // An absent split stays None, which `split_frames` reads as no features.
  if (features.is_none()) return nb::none();
  nb::handle pd = pandas();
  // A series is let through here because only the caller knows whether a separate target comes
  // with it; `refuse_lone_series` decides that next.
  if (nb::isinstance(features, pd.attr("DataFrame")) || nb::isinstance(features, pd.attr("Series"))) {
    return nb::borrow(features);
  }
  nb::handle numpy = common::py::cached_module("numpy");
  if (nb::isinstance(features, numpy.attr("ndarray"))) {
    // The dimensions are tested before the shape is read: a one-dimensional array has no second
    // shape entry to take a width from.
    const long dimensions = nb::cast<long>(features.attr("ndim"));
    if (dimensions != 2) {
      throw common::InvalidArgument(option + " is a NumPy array of " + std::to_string(dimensions) +
                                    " dimension(s); give a two-dimensional array (one row per sample, one column per "
                                    "feature) or a pandas DataFrame.");
    }
    const long width = nb::cast<long>(nb::borrow<nb::tuple>(features.attr("shape"))[1]);
    nb::list names = common::py::new_list();
    for (long i = 0; i < width; ++i) names.append(array_column(i));
    // The flag is raised here and lowered nowhere, so a caller starts it at false. The three
    // splits share one flag: a single array among them makes integers in the roles mean positions
    // for the whole call.
    named_here = true;
    return pd.attr("DataFrame")(features, "columns"_a = names);
  }
  if (from_polars(features)) {
    // A LazyFrame has no `to_pandas`, so it ends here with the advice to collect it. A Polars
    // Series has one and comes back as a pandas Series, subject to the same lone-series check.
    if (!nb::hasattr(features, "to_pandas")) {
      throw common::InvalidArgument(
          option + " is a Polars " +
          nb::cast<std::string>(
              nb::str(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(features.ptr()))).attr("__name__"))) +
          "; give a Polars DataFrame (call .collect() on a LazyFrame) or a pandas DataFrame.");
    }
    try {
      return features.attr("to_pandas")();
    } catch (nb::python_error& error) {
      // Only a failed import is reworded as a missing pyarrow; any other Python error from the
      // conversion goes on unchanged.
      if (!error.matches(PyExc_ImportError)) throw;
      throw common::InvalidArgument(option + " is a Polars DataFrame, which needs pyarrow to become a pandas frame (" +
                                    std::string(nb::str(common::py::exception_value(error)).c_str()) +
                                    "); install pyarrow, or give " + option + ".to_pandas().");
    }
  }
  throw common::InvalidArgument(option +
                                " must be a table: a pandas DataFrame, a Polars DataFrame or a two-dimensional "
                                "NumPy array; got a " +
                                type_text(features) + ".");
}

// A lone series holds one column and no label: it is refused as the features of a split
// that has no separate target, with what to pass instead.
void refuse_lone_series(nb::handle features, nb::handle target, const std::string& option) {
  // Runs on the converted features, so a Polars Series is caught as well. With a separate target
  // the series is accepted here, since the label then comes from elsewhere.
  if (features.is_none() || !target.is_none() || !nb::isinstance(features, pandas().attr("Series"))) return;
  throw common::InvalidArgument(option + " is a pandas Series (the one column " +
                                nb::cast<std::string>(nb::repr(nb::object(features.attr("name")))) +
                                "), which holds no label. Give a DataFrame of the feature columns and the label, "
                                "such as " +
                                option +
                                "=frame with label=\"target\", or the labels as target= ("
                                "series.to_frame() makes a DataFrame of the series).");
}

// A separate target holds the labels themselves, joined to the features row by row: a text
// given there is the name of a column, which `label` takes.
void refuse_target_of_wrong_kind(nb::handle target, const std::string& option) {
  // None means that the label is already a column of the features. Lists and NumPy arrays are
  // refused too, and the message shows how to wrap them in a Series.
  if (target.is_none() || nb::isinstance(target, pandas().attr("Series")) ||
      nb::isinstance(target, pandas().attr("DataFrame"))) {
    return;
  }
  const std::string said = option + " must be the labels themselves, a pandas Series or DataFrame of one value a row; ";
  if (nb::isinstance<nb::str>(target)) {
    // The quoted text serves twice, as what was received and as the suggested argument: target="y"
    // is answered with label='y'.
    const std::string shown = nb::cast<std::string>(nb::repr(target));
    throw common::TypeMismatch(said + "got the text " + shown +
                               ". To name the label column of features, give label=" + shown + ".");
  }
  throw common::TypeMismatch(said + "got a " + type_text(target) +
                             ". Give pandas.Series(labels), or name the label column of features with label=.");
}

// How many present values of a column named as a date feature are tried as dates.
constexpr long kDateProbeRows = 1000;

// A column named in date_col that holds texts is refused when none of its first present
// values parses as a date (with `datetime_format` when one is given): it would become a
// column of missing dates, or a date feature of texts.
void refuse_undated_date_columns(nb::handle frame, nb::handle date_col, nb::handle datetime_format) {
  // Something without columns, such as a series, has no names to look up and is passed over.
  if (date_col.is_none() || frame.is_none() || !nb::hasattr(frame, "columns")) return;
  nb::object columns = frame.attr("columns");
  nb::handle types = pandas().attr("api").attr("types");
  for (nb::handle name : common::py::as_list(date_col)) {
    // This check judges values, not names: a name that is no column is left alone here.
    if (!common::py::sequence_contains(columns, name)) continue;
    nb::object column = frame[name];
    // A label that occurs twice selects a DataFrame instead of a Series. It is skipped, as the
    // simple builder's factories refuse duplicate columns themselves.
    if (!nb::isinstance(column, pandas().attr("Series"))) continue;
    const bool texts = common::py::truth(types.attr("is_object_dtype")(column)) ||
                       common::py::truth(types.attr("is_string_dtype")(column));
    if (!texts) continue;
    // Missing values are dropped before the first rows are taken, so the limit counts present
    // values: a column that opens with 1500 blanks is still judged by the values after them.
    nb::object present = column.attr("dropna")().attr("head")(kDateProbeRows);
    // A column with no present value gives no evidence against being dates and is accepted.
    if (nb::len(present) == 0) continue;
    // A format of length zero counts as none given, as it does in `smart_convert_dataframe`.
    const bool formatted = nb::isinstance<nb::str>(datetime_format) && nb::len(datetime_format) > 0;
    // Coercing turns an unreadable text into a missing date instead of raising, so what is left
    // can be counted. "mixed" reads each text by itself; otherwise the format would be inferred
    // from one value and imposed on the others.
    nb::object parsed = pandas().attr("to_datetime")(
        present, "errors"_a = "coerce",
        "format"_a = formatted ? nb::object(nb::borrow(datetime_format)) : nb::object(nb::str("mixed")));
    // One readable date is enough: "n/a", "2024-01-05" passes, and the factory's conversion later
    // makes the "n/a" a missing date.
    if (common::py::truth(parsed.attr("notna")().attr("any")())) continue;
    // The example value in the message can be read because `present` is known not to be empty.
    throw common::InvalidArgument(
        "date_col names " + nb::cast<std::string>(nb::repr(name)) +
        ", a column of texts none of which parses as a date" +
        (formatted ? " in the format " + nb::cast<std::string>(nb::repr(datetime_format)) : std::string()) +
        " (such as " + nb::cast<std::string>(nb::repr(nb::object(present.attr("iloc")[nb::int_(0)]))) +
        "). Name columns of dates in date_col" +
        (formatted ? ", or give the datetime_format they are written in." : ", or give their datetime_format."));
  }
}

// A column role as the factories take it: one text stands for the list of that one name;
// with made names, a column's position stands for its name.
nb::object role_names(nb::handle given, bool positions) {
  if (given.is_none()) return nb::none();
  // Left as a bare text, "age" would yield its letters when iterated, not one column name.
  if (nb::isinstance<nb::str>(given)) {
    nb::list one = common::py::new_list();
    one.append(given);
    return one;
  }
  // With made names, 2 becomes the list holding "x2".
  if (positions && is_integer(given)) {
    nb::list one = common::py::new_list();
    one.append(array_column(nb::cast<long>(given)));
    return one;
  }
  // Without made names a list is handed on untouched, so integers remain the labels of the user's
  // own frame. Containers other than lists and tuples are passed on as they are in both cases.
  if (!positions || !(nb::isinstance<nb::list>(given) || nb::isinstance<nb::tuple>(given))) return nb::borrow(given);
  nb::list names = common::py::new_list();
  // Positions and names may be mixed: [0, "x2"] becomes ["x0", "x2"].
  for (nb::handle name : given)
    names.append(is_integer(name) ? nb::object(array_column(nb::cast<long>(name))) : nb::borrow(name));
  return names;
}

// The counterpart of `role_names` for roles of a single column; None stays None. Positions do not
// count from the end: -1 gives "x-1", not the last column.
nb::object column_name(nb::handle given, bool positions) {
  if (positions && is_integer(given)) return array_column(nb::cast<long>(given));
  return nb::borrow(given);
}

// The proportions of training, validation and testing rows: fractions from 0 to 1 that sum to 1.
void check_splits(nb::handle splits) {
  if (splits.is_none()) return;
  const bool sequence = nb::isinstance<nb::list>(splits) || nb::isinstance<nb::tuple>(splits);
  std::vector<std::optional<double>> shares;
  // Something that is no list or tuple is not iterated; `sequence` being false carries that fact
  // to the refusal.
  for (nb::handle part : sequence ? nb::list(splits) : nb::list()) {
    // Python's bool also counts as a Real, so it is excluded by name. A part that is no number
    // becomes an empty share, keeping its place in the list so that the refusal still sees how
    // many parts were given.
    const bool real =
        !nb::isinstance<nb::bool_>(part) && nb::isinstance(part, common::py::cached_module("numbers").attr("Real"));
    shares.push_back(real ? std::optional<double>(nb::cast<double>(nb::float_(part))) : std::nullopt);
  }
  const std::string refusal = split_shares_refusal(nb::cast<std::string>(nb::repr(splits)), sequence, shares);
  if (!refusal.empty()) throw common::InvalidArgument(refusal);
}

// Features and a target joined side by side, both renumbered 0..n-1.
nb::object joined_by_position(nb::handle features, nb::handle target) {
  // `concat` along the columns matches rows by index label. Features indexed 10, 11 and a target
  // indexed 0, 1 would give four half-empty rows; renumbered, they give two full ones. `drop`
  // keeps the old index from turning into a column.
  nb::list parts = common::py::new_list();
  parts.append(features.attr("reset_index")("drop"_a = true));
  parts.append(target.attr("reset_index")("drop"_a = true));
  return pandas().attr("concat")(parts, "axis"_a = 1);
}

// The three split frames of `datasets`: each split's features joined with its target, after
// the mixed-type checks (every split's features first, then each target).
std::array<nb::object, 3> split_frames(const std::array<nb::handle, 3>& given, const std::array<nb::handle, 3>& targets,
                                       bool& named_here) {
  // Each check runs over all three splits before the next one starts, so the order of the loops
  // decides which refusal a user with several mistakes sees first.
  const char* splits[] = {"training", "validation", "testing"};
  std::array<nb::object, 3> converted;
  for (int i = 0; i < 3; ++i) converted[i] = features_frame(given[i], std::string(splits[i]) + "_features", named_here);
  for (int i = 0; i < 3; ++i) refuse_lone_series(converted[i], targets[i], std::string(splits[i]) + "_features");
  for (int i = 0; i < 3; ++i) refuse_target_of_wrong_kind(targets[i], std::string(splits[i]) + "_target");
  // These handles own nothing: `converted` keeps the frames alive and has to outlive them.
  std::array<nb::handle, 3> features = {converted[0], converted[1], converted[2]};
  for (int i = 0; i < 3; ++i) {
    // A frame without columns stands for an empty split and is let through, the same exception
    // that `builder_from_split_dataframes` makes.
    if (!features[i].is_none() && nb::len(nb::object(features[i].attr("columns"))) > 0)
      refuse_unusable_columns(features[i]);
  }
  for (int i = 0; i < 3; ++i) {
    if (!features[i].is_none()) {
      refuse_mixed_types(features[i], (std::string(" of your ") + splits[i] + " dataframe ").c_str());
    }
  }
  std::array<nb::object, 3> frames;
  for (int i = 0; i < 3; ++i) {
    // A split without a target keeps its frame, or None, as given; only joined frames are
    // renumbered.
    frames[i] = nb::borrow(features[i]);
    if (targets[i].is_none()) continue;
    if (features[i].is_none()) {
      throw common::InvalidArgument(std::string("No ") + splits[i] + " features provided for " + splits[i] +
                                    " target.");
    }
    refuse_mixed_types(targets[i], (std::string(" of your ") + splits[i] + " target dataframe ").c_str());
    frames[i] = joined_by_position(features[i], targets[i]);
  }
  return frames;
}

// `positions` must be final, so this is called once the features are converted. The split
// proportions and the seed stay None for the entry points that need them to fill in.
FactoryOptions options_of(const EntryPointColumns& c, bool positions) {
  FactoryOptions options;
  options.target_feature = column_name(c.label, positions);
  options.prediction_feature = column_name(c.prediction, positions);
  options.cat_features = role_names(c.cat_col, positions);
  options.cont_features = role_names(c.cont_col, positions);
  options.id_features = role_names(c.id_col, positions);
  options.date_features = role_names(c.date_col, positions);
  options.convert_date_cols = nb::borrow(c.convert_date_cols);
  options.datetime_format = nb::borrow(c.datetime_format);
  options.dataset_name = nb::borrow(c.name);
  return options;
}

// Any object with a `protected` attribute is accepted, whatever its class. None gives None, so the
// factory is told that no attribute was named.
nb::object protected_of(nb::handle bias_params) {
  if (bias_params.is_none()) return nb::none();
  if (!nb::hasattr(bias_params, "protected")) {
    throw common::TypeMismatch(
        "bias_params must be a BiasParams (pellar_navlet.core.biasparams), such as BiasParams(protected='sex', "
        "privileged=['M'], unprivileged=['F'], positive_outcome_label=1, negative_outcome_label=0); got a " +
        type_text(bias_params) + ".");
  }
  return bias_params.attr("protected");
}

// The entry points ask whether to remove the protected column, the factories whether to keep it,
// hence the negation.
nb::object retained(nb::handle remove_protected_from_features) {
  return nb::bool_(!common::py::truth(remove_protected_from_features));
}

}  // namespace

void add_configured_class_method(nb::handle cls, const char* name, nb::object function, bool spread_extras) {
  // The operation's parameters are nanobind's own declaration of `function`, with the types
  // its typed parameters declare (shown to inspect and in the type stubs).
  common::py::def_class_operation(
      cls, name,
      config::py::configured_operation(function, common::py::annotated_signature_of(function), "dataset",
                                       spread_extras));
}

namespace {

// The built dataset, announced on the library's event bus when the caller asks for it.
nb::object announced(nb::object dataset, const EntryPointColumns& columns) {
  // The handle is null unless the caller sets it, so validity is tested before truth. The argument
  // is already a built dataset: a build that fails announces nothing.
  if (columns.register_creation.is_valid() && common::py::truth(columns.register_creation)) {
    common::py::raise_event("DATASET_CREATED", dataset);
  }
  return dataset;
}

}  // namespace

nb::object simple_dataset(nb::handle given, nb::handle target, const EntryPointColumns& columns,
                          nb::handle train_valid_test_splits, nb::handle random_seed) {
  bool named_here = false;
  // `table` owns the converted frame; `features` is only a view of it.
  nb::object table = features_frame(given, "features", named_here);
  nb::handle features = table;
  refuse_lone_series(features, target, "features");
  refuse_target_of_wrong_kind(target, "target");
  check_splits(train_valid_test_splits);
  refuse_unusable_columns(features);
  refuse_mixed_types(features, " of your dataframe ");
  nb::object frame = nb::borrow(features);
  if (!target.is_none()) {
    refuse_mixed_types(target, " ");
    // The target goes last because `builder_from_dataframe` takes the last column as the target
    // when no label is given.
    frame = pandas().attr("concat")(common::py::tuple_of(features, target), "axis"_a = 1);
  }
  // Has to precede the factory, whose conversion would silently turn unreadable texts into missing
  // dates. The names are translated first, so that date_col=0 finds "x0" in an array's frame.
  refuse_undated_date_columns(frame, role_names(columns.date_col, named_here), columns.datetime_format);
  FactoryOptions options = options_of(columns, named_here);
  options.train_valid_test_splits = nb::borrow(train_valid_test_splits);
  options.random_seed = nb::borrow(random_seed);
  // The builder object must live until the build is done, as the cast below only refers to the C++
  // object inside it.
  nb::object builder = builder_from_dataframe(nb::type<SimpleDatasetBuilder>(), frame, options);
  return announced(build_simple(nb::cast<SimpleDatasetBuilder&>(builder)), columns);
}

// Takes no proportions or seed, since the caller has already assigned the rows to splits.
nb::object simple_datasets(const std::array<nb::handle, 3>& features, const std::array<nb::handle, 3>& targets,
                           const EntryPointColumns& columns) {
  bool named_here = false;
  const auto frames = split_frames(features, targets, named_here);
  // Each split is judged by its own values, so one split of undated texts refuses the whole call;
  // an absent split is None and is skipped.
  for (const nb::object& frame : frames) {
    refuse_undated_date_columns(frame, role_names(columns.date_col, named_here), columns.datetime_format);
  }
  nb::object builder = builder_from_split_dataframes(nb::type<SimpleDatasetBuilder>(), frames[0], frames[1], frames[2],
                                                     options_of(columns, named_here));
  return announced(build_simple(nb::cast<SimpleDatasetBuilder&>(builder)), columns);
}

nb::object bias_dataset(nb::handle given, nb::handle target, const EntryPointColumns& columns,
                        nb::handle train_valid_test_splits, nb::handle random_seed, nb::handle bias_params,
                        nb::handle remove_protected_from_features) {
  bool named_here = false;
  nb::object table = features_frame(given, "features", named_here);
  nb::handle features = table;
  refuse_lone_series(features, target, "features");
  refuse_target_of_wrong_kind(target, "target");
  check_splits(train_valid_test_splits);
  refuse_unusable_columns(features);
  refuse_mixed_types(features, " of your dataframe ");
  if (!target.is_none()) refuse_mixed_types(target, " ");
  // As in `simple_dataset`, a separate target ends up as the last column.
  nb::object frame = target.is_none() ? nb::borrow(features) : joined_by_position(features, target);
  refuse_undated_date_columns(frame, role_names(columns.date_col, named_here), columns.datetime_format);
  FactoryOptions options = options_of(columns, named_here);
  options.train_valid_test_splits = nb::borrow(train_valid_test_splits);
  options.random_seed = nb::borrow(random_seed);
  // `protected_of` runs only now, so faults in the frames are reported before a wrong
  // `bias_params`.
  nb::object builder = bias_from_dataframe(nb::type<BiasDatasetBuilder>(), frame, options,
                                           retained(remove_protected_from_features), protected_of(bias_params));
  return announced(build_bias(nb::cast<BiasDatasetBuilder&>(builder)), columns);
}

nb::object bias_datasets(const std::array<nb::handle, 3>& features, const std::array<nb::handle, 3>& targets,
                         const EntryPointColumns& columns, nb::handle bias_params,
                         nb::handle remove_protected_from_features) {
  // Read before any frame is converted, so here a wrong `bias_params` is the first thing refused.
  nb::object protected_feature = protected_of(bias_params);
  bool named_here = false;
  const auto frames = split_frames(features, targets, named_here);
  for (const nb::object& frame : frames) {
    refuse_undated_date_columns(frame, role_names(columns.date_col, named_here), columns.datetime_format);
  }
  FactoryOptions options = options_of(columns, named_here);
  // This entry point takes no seed from its caller; the factory receives the same one on every
  // call.
  options.random_seed = nb::int_(2);
  nb::object builder = bias_from_split_dataframes(nb::type<BiasDatasetBuilder>(), frames[0], frames[1], frames[2],
                                                  options, retained(remove_protected_from_features), protected_feature);
  return announced(build_bias(nb::cast<BiasDatasetBuilder&>(builder)), columns);
}

nb::object bias_params(nb::handle bias_params, nb::handle protected_value, nb::handle privileged,
                       nb::handle unprivileged, nb::handle positive_outcome_label, nb::handle negative_outcome_label) {
  // A given object wins and the five separate values are then ignored. It is returned unchecked;
  // `protected_of` tests it when a dataset is built with it.
  if (!bias_params.is_none()) return nb::borrow(bias_params);
  return common::py::held_object(config::py::kBiasParamsKey)(
      "protected"_a = protected_value, "privileged"_a = privileged, "unprivileged"_a = unprivileged,
      "positive_outcome_label"_a = positive_outcome_label, "negative_outcome_label"_a = negative_outcome_label);
}

}  // namespace pellar::core::datasets::py
