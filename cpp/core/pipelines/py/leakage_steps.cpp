#include "core/pipelines/py/leakage_steps.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/pipelines/leakage_scores.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr const char* kLeakageParamsKey = "pipelines.LeakageIssueParams";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

nb::handle numpy() { return common::py::cached_module("numpy"); }

double real(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

using common::py::text_of;

// What differs between the target and the demographic variant of a step.
struct Reference {
  const char* step;
  const char* tag;
  const char* issue;  // the issue-name prefix, also of the store entries
};

constexpr Reference kTarget{"TargetLeakageStep", "Identify Data Leakage - Target leakage", "target_leakage"};
constexpr Reference kDemographic{"DemographicLeakageStep", "Identify Data Leakage - Demographic leakage",
                                 "demographic_leakage"};

// Values of a column that is not numeric, as numbers: the codes of the store's encoder for
// the column when it has one, else the codes among the sorted distinct values (a missing
// value stays missing), so text columns can be scored.
std::vector<double> scored_numbers(nb::handle values, nb::handle encoder, nb::handle name) {
  if (!encoder.is_none() && common::py::truth(encoder.attr("__contains__")(name))) {
    return datasets::py::to_doubles(encoder[name].attr("transform")(values));
  }
  nb::object factorized = common::py::cached_module("pandas").attr("factorize")(values, "sort"_a = true);
  std::vector<double> codes = datasets::py::to_doubles(factorized[0]);
  for (double& code : codes) {
    if (code < 0) code = kNaN;
  }
  return codes;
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

void write_rows(nb::handle store, const Reference& reference, const nb::list& rows, const nb::list& issue_rows) {
  store.attr((std::string(reference.issue) + "_data").c_str()) = rows;
  store.attr((std::string(reference.issue) + "_issues").c_str()) = issue_rows;
}

void run_metric_leakage(nb::handle self, nb::handle pipeline, const Reference& reference, bool demographic) {
  nb::object store = pipeline.attr("store");
  nb::object metric = self.attr("issue_metric");
  nb::object issue_threshold = self.attr("issue_threshold");
  nb::object group_threshold = self.attr("group_threshold");
  record_threshold(store, reference.step, "group_threshold", group_threshold);
  record_threshold(store, reference.step, "issue_threshold", issue_threshold);
  record_threshold(store, reference.step, "issue_metric", metric);
  pipeline.attr("add_tag")(reference.tag);
  const std::string name = std::string(reference.issue) + "_issue";
  nb::object aggregate =
      issues::py::issue_aggregate_type()("name"_a = name, "threshold"_a = nb::make_tuple(0, issue_threshold));
  issues::py::IssueBuilder builder;

  nb::object dataset = store.attr("dataset");
  const bool training = real(dataset.attr("number_of_training_samples")) > 0;
  const std::string split = training ? "training" : "validation";
  nb::object frame = dataset.attr(("features_" + split).c_str());
  const SplitVariable side = split_variable(dataset.attr(((demographic ? "protected_" : "target_") + split).c_str()));
  nb::list names = common::py::as_list(dataset.attr("feature_names"));
  nb::object encoder = store.attr("get")("encoder", nb::none());
  const std::vector<double> y_all =
      variable_numbers(side, encoder, dataset.attr(demographic ? "protected_name" : "target_name"));
  // The columns are read in place; a column of another type is scored on its codes.
  const datasets::py::FrameTable frame_columns = datasets::py::frame_table(frame);
  const datasets::Table& columns = *frame_columns.table;
  const std::size_t features = columns.size();
  std::vector<std::vector<double>> coded(features);
  for (std::size_t f = 0; f < features; ++f) {
    const datasets::TableColumn& column = columns.column(f);
    if (scored_on_numbers(column)) continue;
    const bool encoded = !encoder.is_none() && common::py::truth(encoder.attr("__contains__")(names[f]));
    std::optional<std::vector<double>> ranks = encoded ? std::nullopt : sorted_codes(column);
    coded[f] = ranks ? std::move(*ranks) : scored_numbers(column_values(frame, f), encoder, names[f]);
  }
  // numpy.corrcoef's [0][1] is Pearson's coefficient: computed here, features in parallel.
  const bool native = metric.is(numpy().attr("corrcoef"));
  const double threshold = real(issue_threshold);
  const double volume_threshold = real(group_threshold);
  nb::object masks = store.attr("segment_masks");
  nb::list rows, issue_rows;
  for (nb::handle label : masks) {
    nb::object mask = masks[label];
    if (static_cast<std::int64_t>(nb::len(mask)) != columns.rows()) {
      throw nb::value_error(("a segment mask has " + std::to_string(nb::len(mask)) + " entries but the split has " +
                             std::to_string(columns.rows()) + " rows")
                                .c_str());
    }
    const std::vector<std::int64_t> positions = mask_positions(mask);
    std::vector<double> values(features, kNaN);
    if (native) {
      nb::gil_scoped_release release;
      values = segment_pearsons(columns, coded, y_all, positions);
    } else {
      nb::object picked = positions_array(positions);
      nb::object y = side.values[picked];
      for (std::size_t f = 0; f < features; ++f) {
        nb::object result = metric(column_values(frame, f)[picked], y);
        values[f] = real(result[nb::int_(0)][nb::int_(1)]);
      }
    }
    const auto volume = static_cast<std::int64_t>(positions.size());
    for (std::size_t f = 0; f < features; ++f) {
      nb::object feature = names[f];
      const LeakageVerdict verdict = leakage_verdict(values[f], volume, threshold, volume_threshold);
      const bool leaks = verdict.leaks;
      const char* volume_issue = verdict.low_volume ? "low_volume_group" : "no_issue";
      if (verdict.reported) {
        builder.reset();
        builder.issue_name = nb::str(name.c_str());
        builder.feature_name = feature;
        builder.segment = nb::borrow(label);
        builder.add_upper_threshold(issue_threshold);
        builder.measure = metric;
        builder.measure_value = nb::float_(values[f]);
        nb::object issue = builder.build();
        aggregate.attr("add_issue_found")(issue);
        pipeline.attr("add_issue")(issue);
      } else {
        aggregate.attr("measure") = metric;
        aggregate.attr("add_issue_tested")();
      }
      nb::tuple row = nb::make_tuple(label, feature, nb::float_(values[f]), leaks ? name.c_str() : "no_issue",
                                     nb::int_(volume), volume_issue);
      rows.append(row);
      if (leaks) issue_rows.append(row);
    }
  }
  write_rows(store, reference, rows, issue_rows);
  if (demographic) {
    nb::list summary = common::py::as_list(store.attr("target_leakage_issues"));
    for (nb::handle row : issue_rows) summary.append(row);
    store.attr("issues_summary") = summary;
  }
  pipeline.attr("add_aggregate_issue")(aggregate);
}

void init_metric_step(nb::handle self, nb::object issue_metric, nb::object issue_threshold,
                      nb::object group_threshold) {
  Step::check_concrete(self);
  self.attr("group_threshold") = group_threshold;
  self.attr("issue_threshold") = issue_threshold;
  self.attr("issue_metric") = issue_metric.is_none() ? nb::object(numpy().attr("corrcoef")) : issue_metric;
}

nb::object split_of(nb::handle dataset, const char* part) {
  const bool training = real(dataset.attr("number_of_training_samples")) > 0;
  return dataset.attr((std::string(part) + (training ? "_training" : "_validation")).c_str());
}

nb::object as_array(nb::handle values) {
  return nb::hasattr(values, "to_numpy") ? nb::object(values.attr("to_numpy")())
                                         : nb::object(numpy().attr("asarray")(values));
}

std::int64_t distinct_count(nb::handle values) {
  return static_cast<std::int64_t>(nb::len(common::py::cached_module("pandas").attr("unique")(as_array(values))));
}

// Whether the reference column of a custom-measure run counts as categorical: the target's
// flag, or, for the protected attribute, the rule by which dataset columns are classified.
bool reference_categorical(nb::handle self, nb::handle dataset) {
  if (!nb::isinstance(self, nb::type<DemographicCustomMetricLeakageStep>())) {
    return common::py::truth(dataset.attr("target_categorical"));
  }
  nb::dict columns;
  columns["protected"] = as_array(split_of(dataset, "protected"));
  nb::object column = common::py::cached_module("pandas").attr("DataFrame")(columns);
  nb::list names;
  names.append("protected");
  nb::tuple kinds = datasets::py::guess_cont_cat_col(column, names);
  return nb::len(nb::object(kinds[0])) > 0;
}

}  // namespace

void TargetLeakageStep::init(nb::handle self, nb::object issue_metric, nb::object issue_threshold,
                             nb::object group_threshold) {
  init_metric_step(self, std::move(issue_metric), std::move(issue_threshold), std::move(group_threshold));
}

void TargetLeakageStep::run(nb::handle self, nb::handle, nb::handle pipeline) {
  run_metric_leakage(self, pipeline, kTarget, false);
}

void DemographicLeakageStep::init(nb::handle self, nb::object issue_metric, nb::object issue_threshold,
                                  nb::object group_threshold) {
  init_metric_step(self, std::move(issue_metric), std::move(issue_threshold), std::move(group_threshold));
}

void DemographicLeakageStep::run(nb::handle self, nb::handle, nb::handle pipeline) {
  run_metric_leakage(self, pipeline, kDemographic, true);
}

// ---------------------------------------------------------------- custom measures

void AbstractCustomMetricLeakageStep::init(nb::handle self, nb::object cont_cont_measure, nb::object cat_cat_measure,
                                           nb::object cat_cont_measure, nb::object binary_cont_measure,
                                           nb::object issue_threshold, nb::object group_threshold) {
  Step::check_concrete(self);
  auto measure = [](nb::object given, const char* name) {
    return given.is_none() ? builtin_measure_object(name) : given;
  };
  self.attr("cont_cont_measure") = measure(std::move(cont_cont_measure), "pearsons");
  self.attr("cat_cat_measure") = measure(std::move(cat_cat_measure), "cramersv");
  self.attr("cat_cont_measure") = measure(std::move(cat_cont_measure), "rankbiserial");
  self.attr("binary_cont_measure") = measure(std::move(binary_cont_measure), "pointbiserial");
  self.attr("issue_threshold") = issue_threshold;
  self.attr("group_threshold") = group_threshold;
  self.attr("issue_measure_used") = nb::none();
}

bool AbstractCustomMetricLeakageStep::store_has_dataset(nb::handle pipeline) {
  return nb::hasattr(pipeline.attr("store"), "dataset");
}

void AbstractCustomMetricLeakageStep::run(nb::handle self, nb::handle, nb::handle pipeline) {
  const std::string step_name = text_of(self.attr("get_step_name")());
  nb::object store = pipeline.attr("store");
  nb::object thresholds = thresholds_list(store);
  thresholds.attr("append")(nb::make_tuple(step_name, "group_threshold", nb::object(self.attr("group_threshold"))));
  thresholds.attr("append")(nb::make_tuple(step_name, "issue_threshold", nb::object(self.attr("issue_threshold"))));
  nb::list measures;
  for (const char* field : {"cat_cat_measure", "cat_cont_measure", "binary_cont_measure", "cont_cont_measure"}) {
    measures.append(self.attr(field));
  }
  thresholds.attr("append")(nb::make_tuple(step_name, "issue_metric", measures));
  const std::string prefix = text_of(self.attr("get_issue_name")());
  const std::string name = prefix + "_issue";
  pipeline.attr("add_tag")(self.attr("get_step_tag")());
  nb::dict aggregates;
  issues::py::IssueBuilder builder;
  if (!common::py::truth(self.attr("verify_dataset")(pipeline))) {
    throw nb::value_error(
        ("Unable to run \"" + text_of(self.attr("get_step_name")()) + "\" analysis on pipeline dataset.").c_str());
  }
  nb::object data_pair = self.attr("get_data")("adataset"_a = nb::object(store.attr("dataset")));
  if (nb::len(data_pair) != 2) throw nb::value_error("get_data must return exactly two values");
  nb::object data = numpy().attr("asarray")(data_pair[nb::int_(0)]);
  nb::object reference = numpy().attr("asarray")(data_pair[nb::int_(1)]);
  nb::object dataset = store.attr("dataset");
  const bool target_binary = common::py::truth(self.attr("is_target_binary")("dataset"_a = dataset));
  nb::object masks = store.attr("segment_masks");
  const bool reference_is_categorical = reference_categorical(self, dataset);
  nb::object categorical = dataset.attr("categorical_features");
  nb::list names = common::py::as_list(dataset.attr("feature_names"));
  const std::size_t features = nb::len(names);
  // A feature's kind and two-valuedness depend on the feature only: found once per run.
  std::vector<char> feature_categorical(features, 0), feature_binary(features, 0);
  for (std::size_t i = 0; i < features; ++i) {
    feature_categorical[i] = !categorical.is_none() && common::py::sequence_contains(categorical, names[i]);
    if (feature_categorical[i] != 0) feature_binary[i] = distinct_count(dataset.attr("feature")(names[i])) == 2;
  }
  const double threshold = real(self.attr("issue_threshold"));
  const double volume_threshold = real(self.attr("group_threshold"));
  nb::object issue_threshold = self.attr("issue_threshold");
  nb::object params = leakage_issue_params_type();
  nb::list rows, issue_rows;
  for (nb::handle label : masks) {
    nb::object mask = numpy().attr("asarray")(masks[label], "dtype"_a = "bool");
    nb::object segment_data = data[mask];
    nb::object segment_reference = reference[mask];
    const auto volume = static_cast<std::int64_t>(nb::len(segment_reference));
    for (std::size_t i = 0; i < features; ++i) {
      const bool feature_cat = feature_categorical[i] != 0;
      const LeakageMeasure chosen =
          leakage_measure(feature_cat, feature_binary[i] != 0, reference_is_categorical, target_binary);
      nb::object measure = self.attr(measure_field(chosen));
      self.attr("issue_measure_used") = measure;
      nb::object column = segment_data[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), nb::int_(i))];
      nb::object result = feature_cat ? measure(column, segment_reference) : measure(segment_reference, column);
      nb::object measure_name = result.attr("name");
      nb::object value = result.attr("value");
      if (!aggregates.contains(measure_name)) {
        nb::object aggregate = issues::py::issue_aggregate_type()(
            "name"_a = name, "threshold"_a = nb::make_tuple(0, issue_threshold), "measure"_a = measure);
        aggregates[measure_name] = aggregate;
        pipeline.attr("add_aggregate_issue")(aggregate);
      }
      nb::object aggregate = aggregates[measure_name];
      const LeakageVerdict verdict = leakage_verdict(real(value), volume, threshold, volume_threshold);
      const bool leaks = verdict.leaks;
      const char* volume_issue = verdict.low_volume ? "low_volume_group" : "no_issue";
      if (verdict.reported) {
        builder.reset();
        builder.issue_name = nb::str(name.c_str());
        builder.feature_name = names[i];
        builder.segment = nb::borrow(label);
        builder.add_upper_threshold(issue_threshold);
        builder.measure = measure;
        builder.measure_value = value;
        nb::object issue = builder.build();
        aggregate.attr("add_issue_found")(issue);
        pipeline.attr("add_issue")(issue);
      } else {
        aggregate.attr("add_issue_tested")();
      }
      nb::object row =
          params(label, names[i], value, leaks ? name.c_str() : "no_issue", nb::int_(volume), volume_issue);
      rows.append(row);
      if (leaks) issue_rows.append(row);
    }
  }
  store.attr((prefix + "_data").c_str()) = rows;
  store.attr((prefix + "_issues").c_str()) = issue_rows;
  if (nb::hasattr(store, "issues_summary")) {
    nb::object summary = store.attr("issues_summary");
    summary.attr("extend")(issue_rows);
    store.attr("issues_summary") = summary;
  } else {
    store.attr("issues_summary") = issue_rows;
  }
}

bool leakage_verify_dataset(bool demographic, nb::handle pipeline) {
  nb::object dataset = pipeline.attr("store").attr("dataset");
  return demographic ? datasets::py::is_bias_dataset(dataset) : datasets::py::is_dataset(dataset);
}

nb::tuple leakage_get_data(bool demographic, nb::handle adataset) {
  return nb::make_tuple(as_array(split_of(adataset, "features")),
                        as_array(split_of(adataset, demographic ? "protected" : "target")));
}

bool leakage_is_target_binary(bool demographic, nb::handle dataset) {
  if (demographic) return distinct_count(split_of(dataset, "protected")) == 2;
  if (!common::py::truth(dataset.attr("target_categorical"))) return false;
  return distinct_count(dataset.attr("target")) == 2;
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
