/*
 * Runs a Great Expectations suite against a dataset, or reads results already produced, and turns
 * the outcomes into the pipeline's global segment, aggregates and issues. GEPipeline::init builds
 * a pipeline of a single GEStep, whose init refuses inputs that give it nothing to work from.
 * GEStep::run obtains a list of outcomes, through a temporary checkpoint or from the given
 * results, then records the global segment and last hands the outcomes to
 * record_expectation_results.
 */
#include "core/pipelines/py/ge_pipeline.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/expectations/py/expectations_bridge.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/expectation_tally.hpp"
#include "core/pipelines/issue_room.hpp"
#include "core/pipelines/py/global_segment.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/snapshots/py/scan_dataset.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr const char* kArgumentMessage =
    "Scan requires either a validator, context and suite name, checkpoint results or json suite";

// Present: not None and, for a text or a list, not empty.
bool present(nb::handle value) {
  // None is ruled out first because it has no length. An empty text or list counts as absent, so a
  // context with the suite name "" is refused; other objects count as present without being asked
  // for their length or truth.
  if (value.is_none()) return false;
  if (PyUnicode_Check(value.ptr()) || PyList_Check(value.ptr())) return nb::len(value) > 0;
  return true;
}

// A result's count of elements (None: 0).
std::int64_t count_of(nb::handle value) {
  return value.is_none() ? 0 : nb::cast<std::int64_t>(common::py::as_int(value));
}

nb::dict complete_format() {
  nb::dict configuration;
  configuration["result_format"] = "COMPLETE";
  return configuration;
}

// One aggregate per (expectation type, column), added to the pipeline when its first result
// is read, and one issue per failed element of a failed expectation, kept while the pipeline
// has room. The results
// are recorded in order: a result whose issue cannot be made stops the run after the ones
// before it were recorded.
void record_expectation_results(const PipelineCalls& calls, const nb::list& outcomes) {
  nb::dict aggregates;  // (type, column) -> aggregate
  issues::py::IssueBuilder builder;
  for (nb::handle outcome : outcomes) {
    nb::object name = outcome.attr("name");
    nb::object column = outcome.attr("column");
    nb::object threshold = outcome.attr("threshold");
    nb::object failed = outcome.attr("failed");
    nb::object key = nb::make_tuple(name, column);
    // The aggregate takes its threshold from the first result of its key, even when a later one
    // differs. Results for (t, a), (t, b) and (t, a) again give two aggregates, the first covering
    // two results.
    if (!aggregates.contains(key)) {
      nb::set features;
      features.add(column);
      aggregates[key] = ::pellar::core::issues::py::issue_aggregate_type()("name"_a = name, "features"_a = features,
                                                                           "threshold"_a = threshold);
      // The pipeline is handed the object that the mapping keeps, before any counting, so an
      // expectation without failures has its aggregate too.
      calls.add_aggregate_issue(aggregates[key]);
    }
    issues::py::IssueAggregate& aggregate = issues::py::issue_aggregate_of(aggregates[key]);
    // A count of None becomes 0, but a failed count of None stays empty, which keeps "not
    // reported" apart from zero failures.
    pipelines::ExpectationResult result{0, count_of(outcome.attr("count")), std::nullopt};
    if (!failed.is_none()) result.failed = count_of(failed);
    // An expectation that held within its allowed share of failures reports nothing.
    nb::object success = outcome.attr("success");
    result.passed = !success.is_none() && common::py::truth(success);
    nb::object issue;
    if (result.failed.value_or(0) > 0) {
      builder.reset();
      builder.issue_name = name;
      builder.feature_name = column;
      builder.segment = nb::str("all");
      builder.threshold = threshold;
      issue = builder.build();  // a frozen record: one stands for every failed element of its result
    }
    // The totals are copied into a plain struct, updated there and written back, so a later result
    // of the same key continues from them.
    pipelines::ExpectationAggregate counts{aggregate.total_issues_tested, aggregate.issues_found};
    const std::int64_t copies = pipelines::add_expectation_result(counts, result);
    aggregate.total_issues_tested = counts.tested;
    aggregate.issues_found = counts.found;
    // The totals are already written here: a result with nothing to report still updates them, but
    // adds neither the segment nor an issue.
    if (copies == 0) continue;
    aggregate.segments.attr("add")("all");
    // The room is asked for anew with each result, since issues added for earlier ones may have
    // used it up. It limits the issues added, not the totals written above.
    const pipelines::IssueShare share = pipelines::share_issues(copies, calls.issue_room());
    for (std::int64_t copy = 0; copy < share.made; ++copy) calls.add_issue(issue);
  }
}

}  // namespace

void GEStep::init(nb::handle self, const GeInputs& inputs) {
  const bool accepted = present(inputs.validator) || (present(inputs.context) && present(inputs.suite_name)) ||
                        present(inputs.results) || present(inputs.json_suite);
  if (!accepted) {
    // The Python error has to be set before nb::python_error is constructed, because that
    // constructor takes over the pending error.
    nb::object error = common::py::held_object(kGeArgumentErrorKey);
    PyErr_SetString(error.ptr(), kArgumentMessage);
    throw nb::python_error();
  }
  GEStep& step = being_set_up<GEStep>(self);
  step.dataset = inputs.dataset;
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
    nb::str checkpoint_name = nb::str(nb::str(pipeline_field(pipeline, &Pipeline::name)) + nb::str(" checkpoint"));
    nb::object checkpoint = nb::none();
    nb::object cleanup = nb::none();
    // A json suite takes precedence over a given validator: a new one is built from the dataset,
    // replaces the step's member and stays there after the run.
    if (!step.json_suite.is_none()) {
      step.validator = expectations::py::get_validator(dataset, nb::none());
      expectations::py::add_json_suite_to_validator(step.validator, step.json_suite);
    }
    nb::object validator = step.validator;
    if (!validator.is_none()) {
      // By default the library drops failed expectations from the suite it saves; the checkpoint
      // would then not run them and their failures would go unreported.
      validator.attr("save_expectation_suite")("discard_failed_expectations"_a = false);
      // The context is kept because the checkpoint is later deleted, by name, from this context's
      // store.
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
      outcomes = expectations::py::run_checkpoint(checkpoint);
    } catch (...) {
      try {
        cleanup.attr("checkpoint_store").attr("delete_checkpoint")(checkpoint_name);
      } catch (...) {
        // The run's error is the one the caller needs.
      }
      // The inner handler has ended by now, so this rethrows the run's error and not one raised by
      // the deletion.
      throw;
    }
    // This deletion is outside the try block: an error here reaches the caller, before anything
    // was recorded in the pipeline.
    cleanup.attr("checkpoint_store").attr("delete_checkpoint")(checkpoint_name);
  } else {
    outcomes = expectations::py::get_expectation_results(results);
  }

  // The dataset's row count applies while the stored mask of "all" is the empty placeholder; a
  // mask with entries gives its own count instead.
  record_global_segment(pipeline, nb::int_(snapshots::py::ScanDataset(dataset).number_of_samples()),
                        GlobalSampleCount::kStoredMaskCount);
  record_expectation_results(PipelineCalls(pipeline), outcomes);
}

void GEPipeline::init(nb::handle self, const GeInputs& inputs) {
  nb::list steps;
  // Inputs that GEStep refuses raise here, before the base pipeline is initialized.
  steps.append(nb::type<GEStep>()("dataset"_a = inputs.dataset, "validator"_a = inputs.validator,
                                  "context"_a = inputs.context, "suite_name"_a = inputs.suite_name,
                                  "results"_a = inputs.results, "json_suite"_a = inputs.json_suite));
  Pipeline::initialize(self, nb::none(), steps, nb::none(), nb::none(), nb::none(), nb::bool_(true),
                       nb::int_(kDefaultIssueLimit));
}

}  // namespace pellar::core::pipelines::py
