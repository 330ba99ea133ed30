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
#include "core/pipelines/py/global_segment.hpp"

namespace pellar::core::pipelines::fingerprint::py {
namespace {

using namespace nb::literals;

// Raised explicitly, so that the checks hold under `python -O` too.
[[noreturn]] void assertion_failed() {
  PyErr_SetNone(PyExc_AssertionError);
  throw nb::python_error();
}

bool is_instance(nb::handle value, nb::handle type) {
  const int result = PyObject_IsInstance(value.ptr(), type.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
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
  self.attr("df1") = df1;
  self.attr("df2") = df2;
  self.attr("margin") = margin;
  self.attr("margin_per_field") = margin_per_field;
  self.attr("grouping") = grouping;
  self.attr("metrics") = metrics;
  self.attr("compare_result") = nb::none();
  nb::object frame_type = common::py::cached_module("pandas").attr("DataFrame");
  if (!is_instance(df1, frame_type)) assertion_failed();
  if (!is_instance(df2, frame_type)) assertion_failed();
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
  pipeline.attr("compare_result") =
      compare_datasets(pipeline.attr("df1"), pipeline.attr("df2"), pipeline.attr("margin"),
                       pipeline.attr("margin_per_field"), pipeline.attr("grouping"), pipeline.attr("metrics"));
  self.attr("add_segments")(pipeline);
  self.attr("add_issues")(pipeline);
}

void FingerprintStep::add_segments(nb::handle, nb::handle pipeline) {
  // The empty placeholder mask of "all" stands for every row of the scanned (second) table.
  nb::object rows = nb::int_(nb::len(nb::object(pipeline.attr("df2"))));
  pipelines::py::record_global_segment(pipeline, rows, pipelines::py::GlobalSampleCount::kStoredMaskCount);
}

void FingerprintStep::add_issues(nb::handle, nb::handle pipeline) {
  nb::dict aggregates;
  nb::object compare_result = pipeline.attr("compare_result");
  if (!nb::isinstance<CompareResult>(compare_result)) assertion_failed();
  const CompareResult& record = nb::cast<const CompareResult&>(compare_result);
  nb::object issue_type = ::pellar::core::issues::py::issue_type();
  nb::handle aggregate_type = ::pellar::core::issues::py::issue_aggregate_type();
  nb::object relation_value = record.values[kCmpType].attr("value");
  nb::object relation = nb::str(nb::handle(relation_value)).attr("lower")();
  nb::object margins = pipeline.attr("margin_per_field");
  nb::object default_margin = pipeline.attr("margin");
  nb::object add_aggregate = pipeline.attr("add_aggregate_issue");
  nb::object add_issue = pipeline.attr("add_issue");
  for (nb::handle item : record.values[kCmpResults]) {
    nb::object feature = item.attr("feature");
    nb::object metric = item.attr("metric");
    nb::object key = nb::make_tuple(feature, metric);
    const int known = PySequence_Contains(margins.ptr(), feature.ptr());
    if (known < 0) throw nb::python_error();
    nb::object margin = known == 1 ? nb::object(margins[feature]) : default_margin;
    nb::object description = item.attr("description");
    nb::object name = description.equal(nb::str("measure")) ? relation : description;
    nb::object threshold = nb::make_tuple(margin, margin);
    nb::object aggregate;
    if (!aggregates.contains(key)) {
      nb::set features;
      features.add(feature);
      aggregate = aggregate_type("name"_a = name, "metric"_a = metric, "features"_a = features, "issues_found"_a = 0,
                                 "threshold"_a = threshold);
      aggregates[key] = aggregate;
      add_aggregate(aggregate);
    } else {
      aggregate = aggregates[key];
    }
    if (!common::py::truth(item.attr("passed"))) {
      nb::object issue =
          issue_type("name"_a = name, "metric"_a = metric, "feature"_a = feature, "segment"_a = "all",
                     "threshold"_a = threshold, "metric_value"_a = metric_value_of(item.attr("metric_value")));
      aggregate.attr("add_issue_found")(issue);
      add_issue(issue);
    } else {
      aggregate.attr("add_issue_tested")();
    }
  }
}

}  // namespace pellar::core::pipelines::fingerprint::py
