#include "core/datasets/py/distribution_utils.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/errors.hpp"
#include "core/datasets/bin_breakpoints.hpp"
#include "core/datasets/conditional_probs.hpp"
#include "core/datasets/conditional_tables.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// A statistic as a double; a side without any value answers None on some backends (Spark)
// and NaN on others (pandas), which are the same here.
double as_double(nb::handle value) {
  if (value.is_none()) return std::numeric_limits<double>::quiet_NaN();
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return number;
}

// The values of a categorical column with every missing cell (None, NaN, pandas' NA or NaT)
// as None: missing cells are one class of their own, as they are one bin of a binned column.
nb::list categories_of(nb::handle values) {
  nb::list categories(values.attr("tolist")());
  nb::list missing(common::py::cached_module("pandas").attr("isna")(values).attr("tolist")());
  if (missing.size() != categories.size()) return categories;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (common::py::truth(missing[i])) categories[i] = nb::none();
  }
  return categories;
}

nb::object concatenated(nb::handle first, nb::handle second) {
  return common::py::cached_module("pandas").attr("concat")(common::py::tuple_of(first, second),
                                                            "ignore_index"_a = true);
}

FiniteStatisticsReader g_finite_statistics = nullptr;

}  // namespace

void set_finite_statistics_reader(FiniteStatisticsReader reader) { g_finite_statistics = reader; }

nb::object calculate_histogram_bin_breakpoints(nb::handle base_dataset, nb::handle comparison_dataset,
                                               nb::handle feature_name, const std::string& method) {
  refuse_reading_as_numbers(base_dataset, feature_name);
  refuse_reading_as_numbers(comparison_dataset, feature_name);
  CombinedFeatureStatistics statistics;
  statistics.samples = nb::cast<std::int64_t>(base_dataset.attr("number_of_samples")) +
                       nb::cast<std::int64_t>(comparison_dataset.attr("number_of_samples"));
  if (method != "rice") {
    statistics.standard_deviation =
        as_double(base_dataset.attr("feature_combined_std")(comparison_dataset, "name"_a = feature_name));
  }
  // The comparison side's bound where it is beyond the base's (a NaN compares as beyond nothing).
  const double base_max = as_double(base_dataset.attr("feature_max")(feature_name));
  const double comparison_max = as_double(comparison_dataset.attr("feature_max")(feature_name));
  const double base_min = as_double(base_dataset.attr("feature_min")(feature_name));
  const double comparison_min = as_double(comparison_dataset.attr("feature_min")(feature_name));
  statistics.maximum = comparison_max > base_max ? comparison_max : base_max;
  statistics.minimum = comparison_min < base_min ? comparison_min : base_min;
  if (std::isinf(statistics.maximum) || std::isinf(statistics.minimum)) {
    // An infinite cell is beyond every bin's reach: the edges are those of the finite values
    // (the infinities are counted in the outer bins).
    const std::int64_t samples = statistics.samples;
    if (nb::isinstance<BasePandasDatasetMixin>(base_dataset) &&
        nb::isinstance<BasePandasDatasetMixin>(comparison_dataset)) {
      std::vector<double> values = to_doubles(base_dataset.attr("feature")(feature_name));
      const std::vector<double> comparison_values = to_doubles(comparison_dataset.attr("feature")(feature_name));
      values.insert(values.end(), comparison_values.begin(), comparison_values.end());
      statistics = finite_feature_statistics(values, samples);
    } else if (g_finite_statistics != nullptr) {
      if (auto finite = g_finite_statistics(base_dataset, comparison_dataset, feature_name, samples)) {
        statistics = *finite;
      }
    }
  }
  return to_numpy(histogram_bin_breakpoints(statistics, method));
}

namespace {

// Every row's target class and feature class, the classes being the counters' sorted keys.
struct ClassIndices {
  std::vector<std::int64_t> target_index;
  std::vector<std::int64_t> feature_index;
  std::vector<std::int64_t> feature_counts;
  std::size_t target_classes = 0;
};

// The sorted keys of a counter, None (the missing cells) last.
nb::list sorted_classes(nb::handle counter) { return sorted_missing_last(counter.attr("keys")()); }

ClassIndices class_indices(nb::handle target_counter, nb::handle feature_counter, nb::handle target_values,
                           nb::handle feature_values) {
  nb::list target_classes = sorted_classes(target_counter);
  nb::list feature_classes = sorted_classes(feature_counter);
  nb::dict target_position = common::py::new_dict();
  nb::dict feature_position = common::py::new_dict();
  ClassIndices result;
  result.target_classes = target_classes.size();
  for (std::size_t i = 0; i < target_classes.size(); ++i) target_position[target_classes[i]] = nb::int_(i);
  for (std::size_t j = 0; j < feature_classes.size(); ++j) {
    feature_position[feature_classes[j]] = nb::int_(j);
    result.feature_counts.push_back(nb::cast<std::int64_t>(feature_counter[feature_classes[j]]));
  }
  for (nb::handle value : target_values) result.target_index.push_back(nb::cast<std::int64_t>(target_position[value]));
  for (nb::handle value : feature_values) {
    result.feature_index.push_back(nb::cast<std::int64_t>(feature_position[value]));
  }
  if (result.target_index.size() != result.feature_index.size()) {
    throw common::InvalidArgument("The target and feature labels must cover the same rows.");
  }
  return result;
}

nb::object matrix_of(const ClassIndices& classes) {
  const std::vector<double> matrix =
      conditional_matrix(classes.target_index, classes.feature_index, classes.feature_counts,
                         static_cast<std::int64_t>(classes.target_classes));
  return to_numpy(matrix).attr("reshape")(classes.target_classes, classes.feature_counts.size());
}

}  // namespace

nb::object calculate_conditionals_from_counter(nb::handle target_counter, nb::handle feature_counter,
                                               nb::handle target_values, nb::handle feature_values) {
  return matrix_of(class_indices(target_counter, feature_counter, target_values, feature_values));
}

namespace {

// What the conditional probabilities read of a dataset: a native pandas dataset answers
// from its members, any other implementation of the interface through its properties.
nb::object target_of(nb::handle dataset) {
  if (nb::isinstance<BasePandasDatasetMixin>(dataset)) return dataset_state(dataset).all_target();
  return dataset.attr("target");
}

bool target_categorical_of(nb::handle dataset) {
  if (nb::isinstance<BasePandasDatasetMixin>(dataset)) return dataset_state(dataset).target_categorical;
  return nb::cast<bool>(dataset.attr("is_target_categorical")());
}

}  // namespace

namespace {

// The classes of a column drawn through Python's own keys: what decides an order of values
// the native classes cannot (numbers beside texts, other objects), or refuses one as
// Python's sort does.
PairClasses python_classes(nb::handle first_values, nb::handle second_values) {
  const nb::list first = categories_of(first_values);
  const nb::list second = categories_of(second_values);
  // The labels of both samples, each once, in order of first appearance (as a counter keeps them).
  nb::dict labels = common::py::new_dict();
  for (const nb::list& sample : {first, second}) {
    for (nb::handle label : sample) labels[label] = nb::none();
  }
  nb::list classes = sorted_classes(labels);
  nb::dict position = common::py::new_dict();
  for (std::size_t k = 0; k < classes.size(); ++k) position[classes[k]] = nb::int_(k);
  PairClasses result;
  result.classes = classes.size();
  auto finish = [&](nb::handle sample, SampleClasses& out) {
    out.counts.assign(result.classes, 0);
    for (nb::handle label : sample) {
      const auto cls = nb::cast<std::int64_t>(position[label]);
      out.index.push_back(cls);
      ++out.counts[static_cast<std::size_t>(cls)];
    }
  };
  finish(first, result.first);
  finish(second, result.second);
  return result;
}

// A sample's values as a native column to class by value (its buffers kept in `owners`), or
// nothing where only Python's keys class them: NumPy numbers and truth values, pandas'
// nullable numbers and truth values, and columns of texts (objects, pandas' text type,
// categories) whose values are all texts.
std::optional<TableColumn> value_column(nb::handle values, std::vector<nb::object>& owners) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (!nb::isinstance(values, pandas.attr("Series"))) return std::nullopt;
  nb::object series = nb::borrow(values);
  nb::object dtype = series.attr("dtype");
  nb::object owner;
  if (nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) {
    // Floats wider than a double have no exact double.
    if (numpy_kind_in(dtype, "f") && nb::cast<int>(dtype.attr("itemsize")) > 8) return std::nullopt;
    if (numpy_kind_in(dtype, "fiub")) {
      std::optional<TableColumn> column = numeric_table_column(series, owner);
      owners.push_back(owner);
      return column;
    }
    if (!numpy_kind_in(dtype, "O")) return std::nullopt;
  } else if (nb::isinstance(dtype, pandas.attr("CategoricalDtype"))) {
    series = series.attr("astype")("object");
  } else if (!nb::isinstance(dtype, pandas.attr("StringDtype"))) {
    if (!nb::hasattr(dtype, "numpy_dtype") || !numpy_kind_in(dtype.attr("numpy_dtype"), "fiub")) return std::nullopt;
    std::optional<TableColumn> column = number_column(series, owner);
    owners.push_back(owner);
    // Nullable integers arrive as doubles: from 2^53 on, neighbours may have merged.
    if (column && numpy_kind_in(dtype.attr("numpy_dtype"), "iu") && !exact_as_doubles(*column)) return std::nullopt;
    return column;
  }
  FrameTable table;
  add_columns(table, series);
  for (nb::object& kept : table.owners) owners.push_back(std::move(kept));
  if (table.table->size() != 1) return std::nullopt;
  return table.table->column(0);
}

// A feature's values as read from the datasets with the GIL held, and what its classes are
// drawn from (the buffers the native columns borrow kept in `owners`).
struct FeatureInput {
  nb::object name;
  nb::object first_values;
  nb::object second_values;
  std::vector<nb::object> owners;
};

void read_input(FeatureInput& input, FeatureSamples& samples) {
  if (!samples.by_value) {
    samples.first_numbers = to_doubles(input.first_values);
    samples.second_numbers = to_doubles(input.second_values);
    return;
  }
  samples.first_column = value_column(input.first_values, input.owners);
  if (samples.first_column) samples.second_column = value_column(input.second_values, input.owners);
}

// The classes of a column in both samples: by quantile bin, or by value (natively where the
// values allow).
PairClasses column_classes(nb::handle first_values, nb::handle second_values, bool categorical, int number_of_bins) {
  FeatureInput input;
  input.first_values = nb::borrow(first_values);
  input.second_values = nb::borrow(second_values);
  FeatureSamples samples;
  samples.by_value = categorical;
  read_input(input, samples);
  draw_feature_classes(samples, number_of_bins);
  if (samples.classes) return std::move(*samples.classes);
  return python_classes(first_values, second_values);
}

// Features drawn together: their native classes are drawn on several threads.
constexpr std::size_t kFeaturesAtOnce = 16;

// One pass over the features of two datasets: each feature's matrices and, when asked, its
// p-value, from classes drawn once (and let go after their chunk of features).
ConditionalTables conditional_pass(nb::handle base_dataset, nb::handle comparison_dataset, int number_of_bins,
                                   ConceptTest pvalue_test) {
  nb::object base_target = target_of(base_dataset);
  nb::object comparison_target = target_of(comparison_dataset);
  if (nb::len(base_target) == 0 || nb::len(comparison_target) == 0) {
    throw common::InvalidArgument(std::string("Conditional target probabilities need rows in both datasets: the ") +
                                  (nb::len(base_target) == 0 ? "base" : "comparison") + " dataset has none.");
  }
  bool categorical = target_categorical_of(base_dataset);
  // Both targets are counted alike. A kind guessed from each dataset's own rows can differ (a
  // 0/1 target is categorical in 3,000 rows and continuous in 1,000), and classes counted on
  // one side cannot be compared with bins on the other: the kind is then guessed once, by the
  // same ratio of distinct values, over both targets.
  if (categorical != target_categorical_of(comparison_dataset)) {
    nb::object all_targets = concatenated(base_target, comparison_target);
    const double distinct = static_cast<double>(nb::len(all_targets.attr("unique")()));
    categorical = distinct / static_cast<double>(nb::len(all_targets)) < 0.001;
  }
  const PairClasses target = column_classes(base_target, comparison_target, categorical, number_of_bins);

  ConditionalTables result;
  const bool native = nb::isinstance<BasePandasDatasetMixin>(base_dataset);
  nb::object categorical_names =
      native ? nb::object(dataset_state(base_dataset).categorical_features) : base_dataset.attr("categorical_features");
  nb::list base_names = common::py::as_list(
      native ? nb::object(names_at(dataset_state(base_dataset), dataset_state(base_dataset).measured_indices))
             : measured_feature_names(base_dataset));
  // The features both datasets measure, as the drift scans compare them: a column the comparison
  // lacks, or holds as an id, has no conditional distribution there.
  nb::object theirs = measured_feature_names(comparison_dataset);
  nb::list feature_names = common::py::new_list();
  for (nb::handle name : base_names) {
    if (common::py::sequence_contains(theirs, name)) feature_names.append(name);
  }
  for (std::size_t chunk = 0; chunk < feature_names.size(); chunk += kFeaturesAtOnce) {
    const std::size_t count = std::min(kFeaturesAtOnce, feature_names.size() - chunk);
    std::vector<FeatureInput> inputs(count);
    std::vector<FeatureSamples> samples(count);
    for (std::size_t k = 0; k < count; ++k) {
      FeatureInput& input = inputs[k];
      input.name = feature_names[chunk + k];
      input.first_values = base_dataset.attr("feature")(input.name);
      input.second_values = comparison_dataset.attr("feature")(input.name);
      // Date-times in both datasets are binned as the numbers of their nanoseconds.
      const bool datetimes =
          holds_datetimes(base_dataset, input.name) && holds_datetimes(comparison_dataset, input.name);
      if (datetimes) {
        input.first_values = datetime_numbers(input.first_values);
        input.second_values = datetime_numbers(input.second_values);
      }
      samples[k].by_value = !datetimes && PySequence_Contains(categorical_names.ptr(), input.name.ptr()) == 1;
      read_input(input, samples[k]);
    }
    std::vector<FeatureTables> outputs;
    {
      nb::gil_scoped_release release;
      outputs = draw_feature_tables(target, samples, number_of_bins, pvalue_test);
    }
    for (std::size_t k = 0; k < count; ++k) {
      FeatureTables& out = outputs[k];
      if (!out.drawn) {
        const PairClasses drawn = python_classes(inputs[k].first_values, inputs[k].second_values);
        out = feature_tables(target, drawn, pvalue_test);
      }
      if (!out.rows_match) throw common::InvalidArgument("The target and feature labels must cover the same rows.");
      auto matrix = [&](const std::vector<double>& values) {
        return to_numpy(values).attr("reshape")(target.classes, out.feature_classes);
      };
      result.tables[inputs[k].name] = common::py::tuple_of(matrix(out.first_matrix), matrix(out.second_matrix));
      if (pvalue_test != nullptr) result.pvalues[inputs[k].name] = nb::float_(out.pvalue);
    }
  }
  return result;
}

}  // namespace

nb::dict calculate_conditional_probs(nb::handle base_dataset, nb::handle comparison_dataset, int number_of_bins) {
  return conditional_pass(base_dataset, comparison_dataset, number_of_bins, nullptr).tables;
}

nb::dict concept_drift_pvalues(nb::handle base_dataset, nb::handle comparison_dataset, int number_of_bins,
                               ConceptTest pvalue_test) {
  return conditional_pass(base_dataset, comparison_dataset, number_of_bins, pvalue_test).pvalues;
}

ConditionalTables conditional_tables(nb::handle base_dataset, nb::handle comparison_dataset, int number_of_bins,
                                     ConceptTest pvalue_test) {
  return conditional_pass(base_dataset, comparison_dataset, number_of_bins, pvalue_test);
}

}  // namespace pellar::core::datasets::py
