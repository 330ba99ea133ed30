#include "core/pipelines/py/ge_pipeline.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/expectations/py/expectations_bridge.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/py/global_segment.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr const char* kArgumentMessage =
    "Scan requires either a validator, context and suite name, checkpoint results or json suite";

// Present: not None and, for a text or a list, not empty.
bool present(nb::handle value) {
  if (value.is_none()) return false;
  if (PyUnicode_Check(value.ptr()) || PyList_Check(value.ptr())) return nb::len(value) > 0;
  return true;
}

nb::object int_or_zero(nb::handle value) { return value.is_none() ? nb::object(nb::int_(0)) : nb::borrow(value); }

nb::object arithmetic(nb::handle left, nb::handle right, bool add) {
  PyObject* result = add ? PyNumber_Add(left.ptr(), right.ptr()) : PyNumber_Subtract(left.ptr(), right.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

nb::dict complete_format() {
  nb::dict configuration;
  configuration["result_format"] = "COMPLETE";
  return configuration;
}

}  // namespace

void GEStep::init(nb::handle self, const GeInputs& inputs) {
  GEStep& step = being_set_up<GEStep>(self);
  step.dataset = inputs.dataset;
  const bool accepted = present(inputs.validator) || (present(inputs.context) && present(inputs.suite_name)) ||
                        present(inputs.results) || present(inputs.json_suite);
  if (!accepted) {
    nb::object error = common::py::held_object(kGeArgumentErrorKey);
    PyErr_SetString(error.ptr(), kArgumentMessage);
    throw nb::python_error();
  }
  step.validator = inputs.validator;
  step.context = inputs.context;
  step.suite_name = inputs.suite_name;
  step.results = inputs.results;
  step.json_suite = inputs.json_suite;
}

void GEStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  GEStep& step = native<GEStep>(self);
  nb::object dataset = step.dataset;
  nb::object results = step.results;
  nb::list outcomes;
  if (results.is_none()) {
    nb::str checkpoint_name = nb::str(nb::str(pipeline.attr("name")) + nb::str(" checkpoint"));
    nb::object checkpoint = nb::none();
    nb::object cleanup = nb::none();
    if (!step.json_suite.is_none()) {
      step.validator = expectations::py::get_validator(dataset, nb::none());
      expectations::py::add_json_suite_to_validator(step.validator, step.json_suite);
    }
    nb::object validator = step.validator;
    if (!validator.is_none()) {
      validator.attr("save_expectation_suite")("discard_failed_expectations"_a = false);
      cleanup = validator.attr("data_context");
      checkpoint =
          cleanup.attr("add_or_update_checkpoint")("name"_a = checkpoint_name, "validator"_a = validator,
                                                   "expectation_suite_name"_a = expectations::py::kExpectationSuiteName,
                                                   "runtime_configuration"_a = complete_format());
    } else if (present(step.context)) {
      cleanup = step.context;
      nb::object batch_request = expectations::py::get_batch_request(dataset, cleanup);
      checkpoint = cleanup.attr("add_or_update_checkpoint")(
          "name"_a = checkpoint_name, "batch_request"_a = batch_request, "expectation_suite_name"_a = step.suite_name,
          "runtime_configuration"_a = complete_format());
    } else {
      nb::object error = common::py::held_object(kGeArgumentErrorKey);
      PyErr_SetString(error.ptr(), kArgumentMessage);
      throw nb::python_error();
    }
    log.attr("info")("Running Great Expectation scans");
    // The checkpoint is removed also when its run fails; the run's error goes on.
    try {
      outcomes = expectations::py::get_expectation_results(checkpoint.attr("run")("result_format"_a = "COMPLETE"));
    } catch (...) {
      try {
        cleanup.attr("checkpoint_store").attr("delete_checkpoint")(checkpoint_name);
      } catch (...) {
        // The run's error is the one the caller needs.
      }
      throw;
    }
    cleanup.attr("checkpoint_store").attr("delete_checkpoint")(checkpoint_name);
  } else {
    outcomes = expectations::py::get_expectation_results(results);
  }

  record_global_segment(pipeline, dataset.attr("number_of_samples"), GlobalSampleCount::kStoredMaskCount);

  nb::handle aggregate_type = ::pellar::core::issues::py::issue_aggregate_type();
  nb::dict aggregates;
  issues::py::IssueBuilder builder;
  const long limit = nb::cast<long>(common::py::as_int(pipeline.attr("issue_storage_limit")));
  for (nb::handle outcome : outcomes) {
    nb::object name = outcome.attr("name");
    nb::object column = outcome.attr("column");
    nb::object threshold = outcome.attr("threshold");
    nb::object failed = outcome.attr("failed");
    nb::object passed = arithmetic(int_or_zero(outcome.attr("count")), int_or_zero(failed), false);
    nb::object key = nb::make_tuple(name, column);
    nb::object aggregate;
    if (!aggregates.contains(key)) {
      nb::set features;
      features.add(column);
      aggregate = aggregate_type("name"_a = name, "features"_a = features, "total_issues_tested"_a = passed,
                                 "threshold"_a = threshold);
      aggregates[key] = aggregate;
      pipeline.attr("add_aggregate_issue")(aggregate);
    } else {
      // Every result adds its passed elements, also for a key met before.
      aggregate = aggregates[key];
      aggregate.attr("total_issues_tested") = arithmetic(aggregate.attr("total_issues_tested"), passed, true);
    }
    if (failed.is_none()) continue;
    const long count = nb::cast<long>(common::py::as_int(failed));
    if (count <= 0) continue;
    builder.reset();
    builder.issue_name = name;
    builder.feature_name = column;
    builder.segment = nb::str("all");
    builder.threshold = threshold;
    // The issue is a frozen record: one stands for every failed element of this result.
    nb::object issue = builder.build();
    aggregate.attr("add_issue_found")(issue);
    if (count > 1) {
      nb::int_ rest(count - 1);
      aggregate.attr("issues_found") = arithmetic(aggregate.attr("issues_found"), rest, true);
      aggregate.attr("total_issues_tested") = arithmetic(aggregate.attr("total_issues_tested"), rest, true);
    }
    nb::object held = pipeline.attr("issues");
    const long room = limit - static_cast<long>(nb::len(held));
    for (long i = 0; i < count && i < room; ++i) pipeline.attr("add_issue")(issue);
  }
}

void GEPipeline::init(nb::handle self, const GeInputs& inputs) {
  nb::list steps;
  steps.append(nb::type<GEStep>()("dataset"_a = inputs.dataset, "validator"_a = inputs.validator,
                                  "context"_a = inputs.context, "suite_name"_a = inputs.suite_name,
                                  "results"_a = inputs.results, "json_suite"_a = inputs.json_suite));
  Pipeline::initialize(self, nb::none(), steps, nb::none(), nb::none(), nb::none(), nb::bool_(true),
                       nb::int_(kDefaultIssueLimit));
}

}  // namespace pellar::core::pipelines::py
