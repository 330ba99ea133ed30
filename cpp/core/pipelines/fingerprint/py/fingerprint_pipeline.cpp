#include "core/pipelines/fingerprint/py/fingerprint_pipeline.hpp"

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/fingerprint/py/fingerprint_compare.hpp"
#include "core/pipelines/fingerprint/py/fingerprint_records.hpp"
#include "core/pipelines/fingerprint/table_comparison.hpp"
#include "core/pipelines/py/global_segment.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"

namespace pellar::core::pipelines::fingerprint::py {
namespace {

using namespace nb::literals;

// Raised explicitly, so that the checks hold under `python -O` too.
[[noreturn]] void assertion_failed() {
  PyErr_SetNone(PyExc_AssertionError);
  throw nb::python_error();
}

nb::object metric_value_of(nb::handle value) {
  PyObject* number = PyNumber_Float(value.ptr());
  if (number != nullptr) return nb::steal(number);
  if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError)) {
    PyErr_Clear();
    return nb::float_(std::numeric_limits<double>::quiet_NaN());
  }
  throw nb::python_error();
}

}  // namespace

void FingerprintPipeline::init(nb::handle self, nb::object df1, nb::object df2, nb::object margin,
                               nb::object margin_per_field, nb::object grouping, nb::object metrics) {
  FingerprintPipeline& own = pipelines::py::being_set_up<FingerprintPipeline>(self);
  own.df1 = df1;
  own.df2 = df2;
  own.margin = margin;
  own.margin_per_field = margin_per_field;
  own.grouping = grouping;
  own.metrics = metrics;
  nb::object frame_type = common::py::cached_module("pandas").attr("DataFrame");
  if (!nb::isinstance(df1, frame_type)) assertion_failed();
  if (!nb::isinstance(df2, frame_type)) assertion_failed();
  nb::list steps;
  steps.append(nb::type<FingerprintStep>()());
  Pipeline::initialize(self, nb::none(), steps, nb::none(), nb::none(), nb::none(), nb::bool_(true),
                       nb::int_(pipelines::py::kDefaultIssueLimit));
}

void FingerprintStep::execute(nb::handle self, nb::handle, nb::handle pipeline, nb::kwargs kwargs) {
  // The comparison takes its settings from the pipeline; the pipeline's metrics win over a
  // keyword of that name, and any other keyword names no setting of the comparison.
  for (auto [key, value] : kwargs) {
    if (nb::cast<std::string>(nb::str(key)) != "metrics") {
      throw common::TypeMismatch("compare_datasets() got an unexpected keyword argument '" +
                                 nb::cast<std::string>(nb::str(key)) +
                                 "'; its settings are margin, margin_per_field, grouping and metrics");
    }
  }
  FingerprintPipeline& own = pipelines::py::native<FingerprintPipeline>(pipeline);
  own.compare_result = compare_datasets(own.df1, own.df2, own.margin, own.margin_per_field, own.grouping, own.metrics);
  self.attr("add_segments")(pipeline);
  self.attr("add_issues")(pipeline);
}

void FingerprintStep::add_segments(nb::handle, nb::handle pipeline) {
  // The empty placeholder mask of "all" stands for every row of the scanned (second) table.
  nb::object rows = nb::int_(nb::len(pipelines::py::native<FingerprintPipeline>(pipeline).df2));
  pipelines::py::record_global_segment(pipeline, rows, pipelines::py::GlobalSampleCount::kStoredMaskCount);
}

void FingerprintStep::add_issues(nb::handle, nb::handle pipeline) {
  const FingerprintPipeline& own = pipelines::py::native<FingerprintPipeline>(pipeline);
  if (!nb::isinstance<CompareResult>(own.compare_result)) assertion_failed();
  const CompareResult& record = nb::cast<const CompareResult&>(own.compare_result);
  const pipelines::py::PipelineCalls calls(pipeline);
  nb::object issue_type = ::pellar::core::issues::py::issue_type();
  using ::pellar::core::issues::py::IssueAggregate;
  // Measured metrics are named after the relation, whose value names it; issues are named in
  // lower case.
  nb::object relation_value = record.type.attr("value");
  const std::string relation_text = lower_ascii(nb::cast<std::string>(nb::str(nb::handle(relation_value))));
  nb::object relation = nb::str(relation_text.c_str(), relation_text.size());
  const nb::object& margins = own.margin_per_field;
  const nb::object& default_margin = own.margin;

  // The results as the plan reads them: each (feature, metric) pair numbered as first seen.
  std::vector<const Result*> results;
  std::vector<ComparedMetric> compared;
  nb::dict keys;
  for (nb::handle item : record.results) {
    const Result& result = nb::cast<const Result&>(item);
    nb::object key = nb::make_tuple(result.feature, result.metric);
    if (!keys.contains(key)) keys[key] = nb::int_(keys.size());
    compared.push_back({nb::cast<std::size_t>(keys[key]), common::py::truth(result.passed)});
    results.push_back(&result);
  }
  const ComparisonIssuePlan plan = plan_comparison_issues(compared);

  std::vector<nb::object> aggregates(plan.aggregates);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& result = *results[i];
    const ComparedMetricStep& step = plan.steps[i];
    const nb::object& feature = result.feature;
    const nb::object& metric = result.metric;
    nb::object margin = common::py::sequence_contains(margins, feature) ? nb::object(margins[feature]) : default_margin;
    const nb::object& description = result.description;
    nb::object name = description.equal(nb::str("measure")) ? relation : description;
    nb::object threshold = nb::make_tuple(margin, margin);
    if (step.opens) {
      nb::set features;
      features.add(feature);
      aggregates[step.aggregate] =
          nb::cast(IssueAggregate(name, metric, nb::none(), features, nb::object(), 0, 0, threshold));
      calls.add_aggregate_issue(aggregates[step.aggregate]);
    }
    IssueAggregate& aggregate = nb::cast<IssueAggregate&>(aggregates[step.aggregate]);
    if (step.found) {
      nb::object issue = issue_type("name"_a = name, "metric"_a = metric, "feature"_a = feature, "segment"_a = "all",
                                    "threshold"_a = threshold, "metric_value"_a = metric_value_of(result.metric_value));
      aggregate.add_issue_found(issue);
      calls.add_issue(issue);
    } else {
      aggregate.add_issue_tested();
    }
  }
}

}  // namespace pellar::core::pipelines::fingerprint::py
