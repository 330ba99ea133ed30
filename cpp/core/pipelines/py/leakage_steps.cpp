#include "core/pipelines/py/leakage_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/pipelines/leakage_scores.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/leakage_step_columns.hpp"
#include "common/py/text_codec.hpp"
#include "core/pipelines/leakage_rows.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/snapshots/py/scan_dataset.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr const char* kLeakageParamsKey = "pipelines.LeakageIssueParams";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

nb::handle numpy() { return common::py::cached_module("numpy"); }

// The metric of the fixed-metric steps unless another is given.
nb::object corrcoef() { return numpy().attr("corrcoef"); }

double real(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

using common::py::text_of;

// Whether the store's encoder holds an encoding of the column `name`.
bool encodes(nb::handle encoder, nb::handle name) {
  return !encoder.is_none() && common::py::sequence_contains(encoder, name);
}

// Values of a column that is not numeric, as numbers: the codes of the store's encoder for
// the column when it has one, else the codes among the sorted distinct values (a missing
// value stays missing), so text columns can be scored.
std::vector<double> scored_numbers(nb::handle values, nb::handle encoder, nb::handle name) {
  if (encodes(encoder, name)) {
    return datasets::py::to_doubles(encoder[name].attr("transform")(values));
  }
  nb::object factorized = common::py::cached_module("pandas").attr("factorize")(values, "sort"_a = true);
  std::vector<double> codes = datasets::py::to_doubles(factorized[0]);
  for (double& code : codes) {
    if (code < 0) code = kNaN;
  }
  return codes;
}

// A part of the dataset ("features", "target" or "protected") over the training rows, or over
// the validation rows when there are no training rows. The features are the measured ones (the
// dates among them).
nb::object split_of(nb::handle dataset, const char* part) {
  const bool training = real(dataset.attr("number_of_training_samples")) > 0;
  const char* suffix = training ? "_training" : "_validation";
  if (std::string(part) == "features") return datasets::py::measured_features(dataset, suffix);
  return dataset.attr((std::string(part) + suffix).c_str());
}

std::vector<double> variable_numbers(const SplitVariable& variable, nb::handle encoder, nb::handle name) {
  if (variable.numeric) return variable.numbers;
  return scored_numbers(variable.values, encoder, name);
}

// Column `position` of a frame as an array of its own values.
nb::object column_values(nb::handle frame, std::size_t position) {
  return frame.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), nb::int_(position))].attr(
      "to_numpy")();
}

// Column `position` of a frame as a date-time column of its instants when it holds Python
// dates (a table holds those as categories); else nothing.
std::optional<datasets::TableColumn> date_objects(nb::handle frame, std::size_t position) {
  nb::object series =
      frame.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), nb::int_(position))];
  return datasets::py::date_object_column(series);
}

// The rows a leakage run writes, under its issue name: every scored (segment, feature)
// pair, and those that leak.
struct LeakageRows {
  explicit LeakageRows(const std::string& issue) : name(issue.data(), issue.size()) {}

  nb::str name;
  nb::list rows, issue_rows;
};

// One scored (segment, feature) pair: an issue of the pipeline counted in `aggregate` when it
// is reported, else a test the aggregate counts (which then names `measure` when
// `names_measure`); its row is a plain tuple, or a record of `row_type` when one is given.
struct ScoredPair {
  nb::handle segment, feature, threshold, measure, value;
  std::int64_t volume;
  LeakageVerdict verdict;
};

void record_pair(const PipelineCalls& calls, nb::handle aggregate, const ScoredPair& pair, bool names_measure,
                 nb::handle row_type, LeakageRows& out) {
  issues::py::IssueAggregate& counted = issues::py::issue_aggregate_of(aggregate);
  if (pair.verdict.reported) {
    issues::py::IssueBuilder builder;
    builder.issue_name = out.name;
    builder.feature_name = nb::borrow(pair.feature);
    builder.segment = nb::borrow(pair.segment);
    builder.add_upper_threshold(pair.threshold);
    builder.measure = nb::borrow(pair.measure);
    builder.measure_value = nb::borrow(pair.value);
    nb::object issue = builder.build();
    counted.add_issue_found(issue);
    calls.add_issue(issue);
  } else {
    if (names_measure) counted.measure = nb::borrow(pair.measure);
    counted.add_issue_tested();
  }
  nb::tuple fields =
      nb::make_tuple(pair.segment, pair.feature, pair.value, pair.verdict.leaks ? out.name : nb::str("no_issue"),
                     nb::int_(pair.volume), pair.verdict.low_volume ? "low_volume_group" : "no_issue");
  nb::object row = row_type.is_valid() ? nb::object(row_type(*fields)) : nb::object(fields);
  out.rows.append(row);
  if (pair.verdict.leaks) out.issue_rows.append(row);
}

void run_metric_leakage(const MetricLeakageStep& step, nb::handle pipeline, const LeakageReference& reference) {
  const bool demographic = reference.demographic;
  const PipelineCalls calls(pipeline);
  nb::object store = store_of(pipeline);
  nb::object metric = step.issue_metric;
  nb::object issue_threshold = step.issue_threshold;
  nb::object group_threshold = step.group_threshold;
  record_threshold(store, reference.step, "group_threshold", group_threshold);
  record_threshold(store, reference.step, "issue_threshold", issue_threshold);
  record_threshold(store, reference.step, "issue_metric", metric);
  calls.add_tag(nb::str(reference.tag));
  LeakageRows out(std::string(reference.issue) + "_issue");
  nb::object aggregate =
      issues::py::issue_aggregate_type()("name"_a = out.name, "threshold"_a = nb::make_tuple(0, issue_threshold));
  nb::object dataset = store_entry(store, "dataset");
  nb::object frame = split_of(dataset, "features");
  const SplitVariable side = split_variable(split_of(dataset, demographic ? "protected" : "target"));
  nb::list names = common::py::as_list(datasets::py::measured_feature_names(dataset));
  nb::object encoder = store_get(store, "encoder", nb::none());
  const std::vector<double> y_all =
      variable_numbers(side, encoder, dataset.attr(demographic ? "protected_name" : "target_name"));
  // The columns are read in place; a column of another type is scored on its codes.
  const datasets::py::FrameTable frame_columns = datasets::py::frame_table(frame);
  const datasets::Table& columns = *frame_columns.table;
  const std::size_t features = columns.size();
  std::vector<std::vector<double>> coded(features);
  std::vector<char> instants(features, 0);  // scored on the instants of its date-times
  for (std::size_t f = 0; f < features; ++f) {
    const datasets::TableColumn& column = columns.column(f);
    instants[f] = column.type() == datasets::ColumnType::kDateTime ? 1 : 0;
    if (scored_on_numbers(column)) continue;
    if (!encodes(encoder, names[f])) {
      if (std::optional<datasets::TableColumn> dates = date_objects(frame, f)) {
        coded[f] = datasets::column_numbers(*dates);
        instants[f] = 1;
        continue;
      }
    }
    std::optional<std::vector<double>> ranks = encodes(encoder, names[f]) ? std::nullopt : sorted_codes(column);
    coded[f] = ranks ? std::move(*ranks) : scored_numbers(column_values(frame, f), encoder, names[f]);
  }
  // numpy.corrcoef's [0][1] is Pearson's coefficient: computed here, features in parallel.
  const bool native = metric.is(corrcoef());
  const double threshold = real(issue_threshold);
  const double volume_threshold = real(group_threshold);
  nb::object masks = store_entry(store, "segment_masks");
  // A user's metric is called on each segment's rows of the columns' arrays, read once.
  std::vector<nb::object> arrays;
  for (nb::handle label : masks) {
    const std::vector<std::int64_t> positions = segment_positions(masks[label], columns.rows());
    std::vector<double> values(features, kNaN);
    if (native) {
      nb::gil_scoped_release release;
      values = segment_pearsons(columns, coded, y_all, positions);
    } else {
      nb::object picked = positions_array(positions);
      nb::object y = side.values[picked];
      // A date-time column is given as the numbers of its instants.
      for (std::size_t f = arrays.size(); f < features; ++f) {
        arrays.push_back(instants[f] == 0
                             ? column_values(frame, f)
                             : array_of(coded[f].empty() ? datasets::column_numbers(columns.column(f)) : coded[f]));
      }
      for (std::size_t f = 0; f < features; ++f) {
        // The metric is given the complete pairs only, as the native coefficient reads them.
        const std::vector<std::int64_t> complete = complete_segment_rows(columns, coded, y_all, positions, f);
        if (complete.size() == positions.size()) {
          values[f] = real(metric(arrays[f][picked], y)[nb::int_(0)][nb::int_(1)]);
        } else if (complete.size() >= 2) {
          nb::object rows = positions_array(complete);
          values[f] = real(metric(arrays[f][rows], side.values[rows])[nb::int_(0)][nb::int_(1)]);
        }
      }
    }
    const std::vector<LeakageRow> scored =
        segment_leakage_rows(values, static_cast<std::int64_t>(positions.size()), threshold, volume_threshold);
    for (const LeakageRow& row : scored) {
      nb::object value = nb::float_(row.value);
      record_pair(calls, aggregate,
                  {label, names[row.feature], issue_threshold, metric, value, row.volume, row.verdict}, true,
                  nb::handle(), out);
    }
  }
  set_store_entry(store, (std::string(reference.issue) + "_data").c_str(), out.rows);
  set_store_entry(store, (std::string(reference.issue) + "_issues").c_str(), out.issue_rows);
  if (demographic) {
    nb::list summary = common::py::as_list(store_entry(store, "target_leakage_issues"));
    for (nb::handle row : out.issue_rows) summary.append(row);
    set_store_entry(store, "issues_summary", summary);
  }
  calls.add_aggregate_issue(aggregate);
}

std::int64_t distinct_count(nb::handle values) {
  return static_cast<std::int64_t>(nb::len(common::py::cached_module("pandas").attr("unique")(values_array(values))));
}

// Whether the reference column of a custom-measure run counts as categorical: the target's
// flag, or, for the protected attribute, the rule by which dataset columns are classified.
bool reference_categorical(nb::handle self, const snapshots::py::ScanDataset& dataset) {
  if (!nb::isinstance(self, nb::type<DemographicCustomMetricLeakageStep>())) return dataset.target_categorical();
  nb::dict columns;
  columns["protected"] = values_array(split_of(dataset.handle(), "protected"));
  return !datasets::py::categorical_positions(common::py::cached_module("pandas").attr("DataFrame")(columns)).empty();
}

}  // namespace

void MetricLeakageStep::init(nb::handle self, nb::object issue_metric, nb::object issue_threshold,
                             nb::object group_threshold) {
  Step::check_concrete(self);
  MetricLeakageStep& step = being_set_up<MetricLeakageStep>(self);
  step.group_threshold = group_threshold;
  step.issue_threshold = issue_threshold;
  step.issue_metric = issue_metric.is_none() ? corrcoef() : issue_metric;
}

void TargetLeakageStep::run(nb::handle self, nb::handle, nb::handle pipeline) {
  run_metric_leakage(native<TargetLeakageStep>(self), pipeline, kTargetLeakage);
}

void DemographicLeakageStep::run(nb::handle self, nb::handle, nb::handle pipeline) {
  run_metric_leakage(native<DemographicLeakageStep>(self), pipeline, kDemographicLeakage);
}

// ---------------------------------------------------------------- custom measures

void AbstractCustomMetricLeakageStep::init(nb::handle self, nb::object cont_cont_measure, nb::object cat_cat_measure,
                                           nb::object cat_cont_measure, nb::object binary_cont_measure,
                                           nb::object issue_threshold, nb::object group_threshold) {
  Step::check_concrete(self);
  auto measure = [](nb::object given, const char* name) {
    return given.is_none() ? builtin_measure_object(name) : given;
  };
  AbstractCustomMetricLeakageStep& step = being_set_up<AbstractCustomMetricLeakageStep>(self);
  step.cont_cont_measure = measure(std::move(cont_cont_measure), "pearsons");
  step.cat_cat_measure = measure(std::move(cat_cat_measure), "cramersv");
  step.cat_cont_measure = measure(std::move(cat_cont_measure), "rankbiserial");
  step.binary_cont_measure = measure(std::move(binary_cont_measure), "pointbiserial");
  step.issue_threshold = issue_threshold;
  step.group_threshold = group_threshold;
  step.issue_measure_used = nb::none();
}

nb::object& AbstractCustomMetricLeakageStep::measure(LeakageMeasure measure) {
  switch (measure) {
    case LeakageMeasure::kCatCat:
      return cat_cat_measure;
    case LeakageMeasure::kCatCont:
      return cat_cont_measure;
    case LeakageMeasure::kBinaryCont:
      return binary_cont_measure;
    case LeakageMeasure::kContCont:
      break;
  }
  return cont_cont_measure;
}

bool AbstractCustomMetricLeakageStep::store_has_dataset(nb::handle pipeline) {
  return nb::hasattr(store_of(pipeline), "dataset");
}

namespace {

// The settings of a custom-measure run, in the store's thresholds under the step's name.
void record_custom_settings(const AbstractCustomMetricLeakageStep& step, const std::string& step_name,
                            nb::handle store) {
  record_threshold(store, step_name.c_str(), "group_threshold", step.group_threshold);
  record_threshold(store, step_name.c_str(), "issue_threshold", step.issue_threshold);
  nb::list measures;
  for (const nb::object* measure :
       {&step.cat_cat_measure, &step.cat_cont_measure, &step.binary_cont_measure, &step.cont_cont_measure}) {
    measures.append(*measure);
  }
  record_threshold(store, step_name.c_str(), "issue_metric", measures);
}

// The library's answers to the hooks of `self` when its class is one of the concrete steps and
// replaced none of them; else null, and the hooks are called through Python.
const LeakageReference* own_hooks(nb::handle self) {
  static constexpr const char* kHooks[] = {"get_step_name",  "get_step_tag", "get_issue_name",
                                           "verify_dataset", "get_data",     "is_target_binary"};
  if (nb::isinstance<TargetCustomMetricLeakageStep>(self) &&
      common::py::keeps_members(self.type(), nb::type<TargetCustomMetricLeakageStep>(), kHooks)) {
    return &kTargetLeakage;
  }
  if (nb::isinstance<DemographicCustomMetricLeakageStep>(self) &&
      common::py::keeps_members(self.type(), nb::type<DemographicCustomMetricLeakageStep>(), kHooks)) {
    return &kDemographicLeakage;
  }
  return nullptr;
}

// What a custom-measure run scores: the hooks' arrays of the features and of the reference
// column, and the measure each feature takes.
struct CustomInputs {
  nb::object data_source;  // the features a user's `get_data` gave (none under the library's own hooks)
  nb::object reference;
  // The features as one array, made when a measure is first called on a segment's rows.
  nb::object data;
  nb::list names;
  std::vector<LeakageMeasure> measures;
  std::vector<char> categorical;  // whether feature f is categorical (it is then the measure's first argument)
  // The library's own hooks read the split's frame and reference column; the built-in
  // measures are then taken natively over them (invalid under a user's `get_data`).
  nb::object frame, reference_values;
  // The frame's table, read once (none when its columns make no table).
  std::optional<datasets::py::FrameTable> table;
  // Feature f's instants (nanoseconds since 1970, NaN where missing) when it holds date-times
  // (else empty), and its column of date-times when its values are Python dates.
  std::vector<std::vector<double>> instants;
  std::vector<std::optional<datasets::TableColumn>> date_objects;
  // Feature f's rows where it and the reference both hold a value (empty: not read).
  std::vector<snapshots::PairRows> pairs;
};

// The date-time features of the library's own split frame: their instants, read once.
void read_date_times(CustomInputs& in) {
  const std::size_t features = nb::len(in.names);
  in.instants.resize(features);
  in.date_objects.resize(features);
  if (!in.frame.is_valid()) return;
  try {
    in.table = datasets::py::frame_table(in.frame);
  } catch (const nb::python_error&) {
    // Columns without a table column of their own are given to the measures as they are.
    return;
  }
  const datasets::Table& table = *in.table->table;
  if (table.size() != features) return;
  in.pairs = reference_pairs(table, in.reference_values);
  for (std::size_t f = 0; f < features; ++f) {
    const datasets::TableColumn& column = table.column(f);
    if (column.type() == datasets::ColumnType::kDateTime) {
      in.instants[f] = datasets::column_numbers(column);
    } else if (column.type() == datasets::ColumnType::kCategorical) {
      in.date_objects[f] = date_objects(in.frame, f);
      if (in.date_objects[f]) in.instants[f] = datasets::column_numbers(*in.date_objects[f]);
    }
  }
}

CustomInputs custom_inputs(nb::handle self, const LeakageReference* hooks, nb::handle store) {
  nb::object adataset = store_entry(store, "dataset");
  CustomInputs in;
  if (hooks != nullptr) {
    // The hooks' own arrays (`leakage_get_data`), the features' made when first needed.
    in.frame = split_of(adataset, "features");
    in.reference_values = split_of(adataset, hooks->demographic ? "protected" : "target");
    in.reference = values_array(in.reference_values);
  } else {
    nb::object data_pair = self.attr("get_data")("adataset"_a = adataset);
    if (nb::len(data_pair) != 2) throw nb::value_error("get_data must return exactly two values");
    in.data_source = data_pair[nb::int_(0)];
    in.reference = numpy().attr("asarray")(data_pair[nb::int_(1)]);
    in.pairs = array_pairs(in.data_source, in.reference);
  }
  const snapshots::py::ScanDataset dataset(adataset);
  const bool target_binary = hooks != nullptr
                                 ? leakage_is_target_binary(hooks->demographic, adataset)
                                 : common::py::truth(self.attr("is_target_binary")("dataset"_a = adataset));
  const bool reference_is_categorical = reference_categorical(self, dataset);
  nb::object categorical = dataset.categorical_features();
  in.names = common::py::as_list(dataset.measured_feature_names());
  // A feature's kind and two-valuedness depend on the feature only: found once per run, the
  // categorical features' values counted natively where that counts them as Python does, else
  // by pandas' count for every feature.
  read_date_times(in);
  std::vector<char> listed, date_time;
  for (std::size_t f = 0; f < in.instants.size(); ++f) {
    nb::handle feature = in.names[f];
    listed.push_back(!categorical.is_none() && common::py::sequence_contains(categorical, feature) ? 1 : 0);
    date_time.push_back(in.instants[f].empty() ? 0 : 1);
  }
  in.categorical = categorical_readings(listed, date_time);
  std::vector<nb::object> columns;
  std::vector<char> objects;
  for (std::size_t f = 0; f < in.categorical.size(); ++f) {
    if (in.categorical[f] == 0) continue;
    columns.push_back(dataset.feature(in.names[f]));
    objects.push_back(nb::cast<std::string>(columns.back().attr("dtype").attr("kind")) == "O" ? 1 : 0);
  }
  if (const std::optional<datasets::py::FrameTable> table = counted_columns(columns, objects)) {
    in.measures = feature_measures(in.categorical, *table->table, reference_is_categorical, target_binary);
    return in;
  }
  std::size_t column = 0;
  for (const char feature_cat : in.categorical) {
    const bool binary = feature_cat != 0 && distinct_count(columns[column++]) == 2;
    in.measures.push_back(leakage_measure(feature_cat != 0, binary, reference_is_categorical, target_binary));
  }
  return in;
}

// The built-in measures of a run over every segment at once, natively over the split's table:
// values [segment][feature], and for each feature whether its value was taken so.
StageValues builtin_scores(AbstractCustomMetricLeakageStep& step, const CustomInputs& in,
                           const std::vector<std::vector<std::int64_t>>& rows, std::size_t segments) {
  std::vector<std::optional<BuiltinMeasure>> builtin;
  for (const LeakageMeasure kind : in.measures) builtin.push_back(builtin_measure(step.measure(kind)));
  const bool any = std::any_of(builtin.begin(), builtin.end(), [](const auto& known) { return known.has_value(); });
  const StageValues none{std::vector(segments, std::vector<double>(builtin.size(), kNaN)),
                         std::vector<char>(builtin.size(), 0)};
  // Columns without a table column of their own: every measure is called on the arrays.
  if (!any || !in.table || rows.size() != segments) return none;
  const SplitVariable reference = split_variable(in.reference_values);
  nb::gil_scoped_release release;
  return builtin_leakage_values(*in.table->table, builtin, in.categorical, reference.view(), rows, in.date_objects);
}

void score_custom_segment(AbstractCustomMetricLeakageStep& step, const PipelineCalls& calls, CustomInputs& in,
                          nb::handle label, nb::handle segment_mask, const StageValues& scores, std::size_t segment,
                          nb::dict& aggregates, LeakageRows& out) {
  nb::object mask = numpy().attr("asarray")(segment_mask, "dtype"_a = "bool");
  nb::object segment_reference = in.reference[mask];
  nb::object segment_data;  // the segment's rows of the features, taken when a measure is called on them
  const auto volume = static_cast<std::int64_t>(nb::len(segment_reference));
  const double threshold = real(step.issue_threshold);
  const double volume_threshold = real(step.group_threshold);
  nb::object params = leakage_issue_params_type();
  for (std::size_t i = 0; i < in.measures.size(); ++i) {
    nb::object measure = step.measure(in.measures[i]);
    step.issue_measure_used = measure;
    nb::object measure_name, value;
    if (scores.native[i] != 0) {
      measure_name = nb::str(builtin_measure_name(*builtin_measure(measure)));
      value = nb::float_(scores.values[segment][i]);
    } else {
      if (!in.data.is_valid()) {
        in.data = in.frame.is_valid() ? values_array(in.frame) : nb::object(numpy().attr("asarray")(in.data_source));
      }
      if (!segment_data.is_valid()) segment_data = in.data[mask];
      nb::object result;
      // The measure is given the complete pairs only, as the built-in measures read them.
      const std::vector<std::int64_t> rows = i < in.pairs.size()
                                                 ? snapshots::complete_among(in.pairs[i], mask_positions(mask))
                                                 : std::vector<std::int64_t>();
      if (!in.instants[i].empty()) {
        // A date-time feature: the reference against its instants, a missing date left out.
        const DatedRows dated = dated_rows(in.instants[i], i < in.pairs.size() ? rows : mask_positions(mask));
        result = measure(in.reference[positions_array(dated.rows)], array_of(dated.instants));
      } else {
        nb::object column = segment_data[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), nb::int_(i))];
        nb::object reference = segment_reference;
        if (i < in.pairs.size() && rows.size() < static_cast<std::size_t>(volume)) {
          column = in.data[nb::make_tuple(positions_array(rows), nb::int_(i))];
          reference = in.reference[positions_array(rows)];
        }
        result = in.categorical[i] != 0 ? measure(column, reference) : measure(reference, column);
      }
      measure_name = result.attr("name");
      value = result.attr("value");
    }
    if (!aggregates.contains(measure_name)) {
      nb::object aggregate = issues::py::issue_aggregate_type()(
          "name"_a = out.name, "threshold"_a = nb::make_tuple(0, step.issue_threshold), "measure"_a = measure);
      aggregates[measure_name] = aggregate;
      calls.add_aggregate_issue(aggregate);
    }
    const LeakageVerdict verdict = leakage_verdict(real(value), volume, threshold, volume_threshold);
    record_pair(calls, aggregates[measure_name],
                {label, in.names[i], step.issue_threshold, measure, value, volume, verdict}, false, params, out);
  }
}

}  // namespace

void AbstractCustomMetricLeakageStep::run(nb::handle self, nb::handle, nb::handle pipeline) {
  AbstractCustomMetricLeakageStep& step = native<AbstractCustomMetricLeakageStep>(self);
  const PipelineCalls calls(pipeline);
  // The hooks are the subclass's: answered here for the library's own steps, else each is
  // called through Python.
  const LeakageReference* hooks = own_hooks(self);
  auto step_name = [&] { return hooks != nullptr ? std::string(hooks->step) : text_of(self.attr("get_step_name")()); };
  nb::object store = store_of(pipeline);
  record_custom_settings(step, step_name(), store);
  const std::string prefix = hooks != nullptr ? std::string(hooks->issue) : text_of(self.attr("get_issue_name")());
  calls.add_tag(hooks != nullptr ? nb::object(nb::str(hooks->tag)) : nb::object(self.attr("get_step_tag")()));
  const bool verified = hooks != nullptr ? leakage_verify_dataset(hooks->demographic, pipeline)
                                         : common::py::truth(self.attr("verify_dataset")(pipeline));
  if (!verified) throw nb::value_error(("Unable to run \"" + step_name() + "\" analysis on pipeline dataset.").c_str());
  CustomInputs in = custom_inputs(self, hooks, store);
  LeakageRows out(prefix + "_issue");
  nb::dict aggregates;  // by the name of the measure
  nb::object masks = store_entry(store, "segment_masks");
  // Each segment's rows of the split; a mask of another length leaves every segment to the
  // arrays' own indexing (which refuses it).
  std::vector<std::vector<std::int64_t>> rows;
  const std::size_t split_rows = nb::len(in.reference);
  for (nb::handle label : masks) {
    nb::object mask = masks[label];
    if (nb::len(mask) != split_rows) {
      rows.clear();
      break;
    }
    rows.push_back(mask_positions(mask));
  }
  const StageValues scores = builtin_scores(step, in, rows, nb::len(masks));
  std::size_t segment = 0;
  for (nb::handle label : masks)
    score_custom_segment(step, calls, in, label, masks[label], scores, segment++, aggregates, out);
  set_store_entry(store, (prefix + "_data").c_str(), out.rows);
  set_store_entry(store, (prefix + "_issues").c_str(), out.issue_rows);
  if (nb::hasattr(store, "issues_summary")) {
    nb::object summary = store_entry(store, "issues_summary");
    summary.attr("extend")(out.issue_rows);
    set_store_entry(store, "issues_summary", summary);
  } else {
    set_store_entry(store, "issues_summary", out.issue_rows);
  }
}

bool leakage_verify_dataset(bool demographic, nb::handle pipeline) {
  nb::object dataset = store_entry(store_of(pipeline), "dataset");
  return demographic ? datasets::py::is_bias_dataset(dataset) : datasets::py::is_dataset(dataset);
}

nb::tuple leakage_get_data(bool demographic, nb::handle adataset) {
  return nb::make_tuple(values_array(split_of(adataset, "features")),
                        values_array(split_of(adataset, demographic ? "protected" : "target")));
}

bool leakage_is_target_binary(bool demographic, nb::handle dataset) {
  if (demographic) return distinct_count(split_of(dataset, "protected")) == 2;
  const snapshots::py::ScanDataset read(dataset);
  if (!read.target_categorical()) return false;
  return distinct_count(read.target()) == 2;
}

nb::object leakage_issue_params_type() {
  // Made once and held with the extension's other made objects, released at exit.
  static bool made = false;
  if (!made) {
    nb::list fields;
    for (const char* field :
         {"segment_label", "feature_name", "issue_measure_value", "issue_name", "group_volume", "group_volume_issue"}) {
      fields.append(field);
    }
    common::py::hold_object(
        kLeakageParamsKey,
        common::py::cached_module("collections")
            .attr("namedtuple")("LeakageIssueParams", fields,
                                "module"_a = "pellar_navlet.core.pipelines.pipeline_steps.leakage_steps"));
    made = true;
  }
  return common::py::held_object(kLeakageParamsKey);
}

}  // namespace pellar::core::pipelines::py
