/*
 * Turns one pandas frame, or up to three split frames, into a bias dataset builder, and a filled
 * builder into a dataset. Both factories settle the protected feature first, drawing a random 0/1
 * column when no name is given, then pass the features to the simple builder factories and store
 * the protected values on the result themselves. build_bias later cuts those values with the same
 * rows as the features, which keeps the two aligned. The reset, traverse and clear methods extend
 * the simple builder's with the protected fields.
 */
#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/known_names.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/datasets/py/values_internal.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle builtins() { return common::py::cached_module("builtins"); }

// A protected feature named by the caller must be a column; without a name, one is drawn.
nb::object generated_name(nb::handle generator) {
  // randint excludes its upper bound, so the number runs from 1 to 999 and is padded to four
  // digits: 7 gives `protected_feature0007`.
  const auto number = nb::cast<std::int64_t>(generator.attr("randint")(1, 1000));
  return nb::str("protected_feature") + builtins().attr("format")(number, "04");
}

// Samples with replacement, one 0 or 1 per row. The result is a numpy array without an index, so
// storing it as a column goes by position whatever labels the frame has.
nb::object draw_values(nb::handle generator, nb::handle frame) {
  nb::list choices = common::py::new_list();
  choices.append(0);
  choices.append(1);
  return generator.attr("choice")(choices, nb::len(frame));
}

// With a fixed seed the generated name and values repeat from run to run, as long as the draws
// keep their order. A None seed lets numpy seed itself, and they then differ.
nb::object random_state(nb::handle seed) {
  return common::py::cached_module("numpy").attr("random").attr("RandomState")(seed);
}

nb::object copy_or_none(nb::handle names) {
  return names.is_none() ? nb::none() : nb::object(common::py::as_list(names));
}

// `remove` raises ValueError for an entry that is not there, hence the membership test. It edits
// the list in place and takes out the first match.
void drop_first(nb::handle names, nb::handle name) {
  if (!names.is_none() && common::py::sequence_contains(names, name)) names.attr("remove")(name);
}

}  // namespace

nb::object bias_from_dataframe(nb::handle cls, nb::handle x, const FactoryOptions& options,
                               nb::handle retain_protected_feature, nb::handle protected_feature_name) {
  nb::object generator = random_state(options.random_seed);
  // The generated column is written to this copy, so the caller's frame does not gain it.
  nb::object df = x.attr("copy")();
  nb::object categorical = copy_or_none(options.cat_features);
  nb::object protected_feature = nb::borrow(protected_feature_name);
  if (protected_feature.is_none()) {
    // The name is drawn before the values from the same generator; swapping the two draws would
    // change both for a given seed.
    protected_feature = generated_name(generator);
    df[protected_feature] = draw_values(generator, df);
  } else if (!common::py::sequence_contains(df.attr("columns"), protected_feature)) {
    throw common::DatasetError("Protected feature " + text_of(protected_feature) +
                               " not present in dataframe. Its columns are: " +
                               common::listed_names(common::py::texts_of(df.attr("columns"))) + ".");
  }
  // Read before the column is filtered out below, since the builder needs the values even when the
  // features no longer hold them.
  nb::object protected_values = df[protected_feature];
  nb::object features = df;
  if (!common::py::truth(retain_protected_feature)) {
    nb::list excluded = common::py::new_list();
    excluded.append(protected_feature);
    drop_first(categorical, protected_feature);
    // A boolean mask over the columns: for columns a, p, b with p protected it is True, False,
    // True, and iloc then keeps a and b in their order.
    nb::object keep = df.attr("columns").attr("isin")(excluded).attr("__invert__")();
    features = df.attr("iloc")[common::py::tuple_of(builtins().attr("slice")(nb::none()), keep)];
  }
  // The caller's options are const, so the changed lists go into a copy. The protected name is
  // passed on as kept_feature whether or not the column was retained.
  FactoryOptions simple = options;
  simple.cat_features = categorical;
  simple.kept_feature = protected_feature;
  nb::object builder = builder_from_dataframe(cls, features, simple);
  // The reference points into the Python object, so the writes below land in the returned builder.
  // The cast throws if cls produced some other type.
  BiasDatasetBuilder& b = nb::cast<BiasDatasetBuilder&>(builder);
  b.protected_data = protected_values;
  b.protected_name = protected_feature;
  return builder;
}

nb::object bias_from_split_dataframes(nb::handle cls, nb::handle training, nb::handle validation, nb::handle testing,
                                      const FactoryOptions& options, nb::handle retain_protected_feature,
                                      nb::handle protected_feature_name) {
  nb::object categorical = copy_or_none(options.cat_features);
  nb::object generator = random_state(options.random_seed);
  const char* names[] = {"training", "validation", "testing"};
  nb::object frames[] = {nb::borrow(training), nb::borrow(validation), nb::borrow(testing)};
  nb::object protected_feature = nb::borrow(protected_feature_name);
  if (protected_feature.is_none()) {
    protected_feature = generated_name(generator);
    // One generator serves the frames in turn, so each split gets its own draws under a shared
    // column name. A split given as None consumes no draws and stays None.
    for (nb::object& frame : frames) {
      if (frame.is_none()) continue;
      frame = frame.attr("copy")();
      frame[protected_feature] = draw_values(generator, frame);
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      // Every split that was given must have the column; the first one lacking it, in training,
      // validation, testing order, is named in the error.
      if (!frames[i].is_none() && !common::py::sequence_contains(frames[i].attr("columns"), protected_feature)) {
        throw common::DatasetError("Protected feature " + text_of(protected_feature) + " not present in " + names[i] +
                                   " dataframe.");
      }
    }
  }
  nb::object handed[3];
  if (!common::py::truth(retain_protected_feature)) {
    nb::list excluded = common::py::new_list();
    excluded.append(protected_feature);
    for (int i = 0; i < 3; ++i) {
      // `drop` returns a new frame, so frames[i] still holds the protected column when its values
      // are read further down.
      handed[i] = frames[i].is_none() ? nb::none() : frames[i].attr("drop")(excluded, "axis"_a = 1);
    }
    drop_first(categorical, protected_feature);
  } else {
    for (int i = 0; i < 3; ++i) handed[i] = frames[i];
  }
  FactoryOptions simple = options;
  simple.cat_features = categorical;
  simple.kept_feature = protected_feature;
  nb::object builder = builder_from_split_dataframes(cls, handed[0], handed[1], handed[2], simple);
  BiasDatasetBuilder& b = nb::cast<BiasDatasetBuilder&>(builder);
  nb::object* stored[] = {&b.protected_training_data, &b.protected_validation_data, &b.protected_testing_data};
  for (int i = 0; i < 3; ++i) {
    nb::object values = frames[i].is_none() ? empty_series() : nb::object(frames[i][protected_feature]);
    // Numeric text becomes numbers, for example "1" becomes 1. Values that fail with ValueError,
    // such as "male", are kept as they are; any other Python error goes on to the caller.
    try {
      values = pandas().attr("to_numeric")(values);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_ValueError)) throw;
    }
    // The validation and testing values are the builder's own copies, as their setters make.
    *stored[i] = i == 0 ? values : nb::object(values.attr("copy")());
  }
  b.protected_name = protected_feature;
  return builder;
}

namespace {

// Shared by the constructor and reset, so a new builder and a reset one start with the same
// protected state: empty series instead of null objects.
void reset_protected(BiasDatasetBuilder& b) {
  b.protected_data = empty_series();
  b.protected_name = nb::none();
  b.retain_protected_feature = false;
  b.protected_training_data = empty_series();
  b.protected_validation_data = empty_series();
  b.protected_testing_data = empty_series();
}

}  // namespace

// The simple builder's constructor has reset its own fields.
BiasDatasetBuilder::BiasDatasetBuilder() { reset_protected(*this); }

void BiasDatasetBuilder::reset() {
  SimpleDatasetBuilder::reset();
  reset_protected(*this);
}

// Reports the references held here to Python's garbage collector, stopping at the first nonzero
// result. An object field added to the builder must be listed here too, or cycles through it
// cannot be found.
int BiasDatasetBuilder::traverse(visitproc visit, void* arg) const {
  if (int result = SimpleDatasetBuilder::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, protected_data, protected_name, protected_training_data,
                               protected_validation_data, protected_testing_data);
}

// Drops the references to break cycles. Unlike reset, it leaves null objects behind, so the fields
// cannot be used as series afterwards.
void BiasDatasetBuilder::clear() {
  SimpleDatasetBuilder::clear();
  protected_data = protected_name = nb::object();
  protected_training_data = protected_validation_data = protected_testing_data = nb::object();
}

nb::object build_bias(const BiasDatasetBuilder& builder) {
  const auto rows = builder.cut();
  BiasParts parts;
  parts.base = builder.parts(rows);
  // With a cut, the one protected column is sliced by position into the three row sets that also
  // shaped the base parts. Without one, the values stored per split are used directly.
  if (rows) {
    parts.protected_train = builder.protected_data.attr("iloc")[(*rows)[0]];
    parts.protected_valid = builder.protected_data.attr("iloc")[(*rows)[1]];
    parts.protected_test = builder.protected_data.attr("iloc")[(*rows)[2]];
  } else {
    parts.protected_train = builder.protected_training_data;
    parts.protected_valid = builder.protected_validation_data;
    parts.protected_test = builder.protected_testing_data;
  }
  // These three keys are the ones the dataset's construction looks up; a missing key makes it
  // fail.
  nb::dict col = common::py::new_dict();
  col["features_col"] = builder.feature_names;
  col["cat_col"] = builder.categorical_features;
  col["cont_col"] = builder.continuous_features;
  parts.col = col;
  parts.protected_name = builder.protected_name;
  // The bias kind's prediction flag is its default.
  parts.base.prediction_categorical = true;
  return new_bias_pandas_dataset(parts);
}

}  // namespace pellar::core::datasets::py
