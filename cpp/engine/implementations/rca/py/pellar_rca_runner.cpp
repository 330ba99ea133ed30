/*
 * Runs a root-cause analysis as a walk over pairs of a test node and a data context.
 * `PellarLineageRCARunner::run` checks the plan, picks the entry point, and lets `RcaWalk` hand
 * out one turn at a time. A new pair runs the node's tests through `run_test_with_context`; their
 * flags and features go to `candidate_transitions`, whose answers are numbered by their data and
 * passed to `walk.follow`. Exception types live in a shared store and must be registered with
 * `set_rca_error_type` before `raise_rca_error` can use them.
 */
#include "engine/implementations/rca/py/pellar_rca_runner.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/entities/rca_config/py/rca_config.hpp"
#include "engine/entities/results/py/rca_results.hpp"
#include "engine/implementations/rca/lookup_keys.hpp"
#include "engine/implementations/rca/py/rca_runner_helpers.hpp"
#include "engine/implementations/rca/rca_walk.hpp"
#include "engine/test_pool/py/config_test_pool.hpp"

namespace pellar::engine::implementations::rca::py {
namespace {

using entities::rca_config::py::PellarTestContext;
using entities::rca_config::py::RCAConfig;
using entities::results::py::RCAResults;
using rca::RcaWalk;
using rca::WalkStep;

// These are the numeric values of DEBUG and INFO in Python's logging module.
constexpr int kDebug = 10;
constexpr int kInfo = 20;

// Storing and finding an exception type both go through this key, so a change here keeps the two
// sides in agreement.
std::string rca_error_key(RcaError error) { return std::string("rca_runner.") + rca_error_name(error); }

[[noreturn]] void raise_rca_error(RcaError error, nb::handle argument) {
  nb::object type = common::py::held_object(rca_error_key(error));
  // Calling the type runs its constructor on `argument`; the instance is then set as the current
  // Python error, which `nb::python_error` picks up.
  nb::object instance = type(argument);
  PyErr_SetObject(type.ptr(), instance.ptr());
  throw nb::python_error();
}

using common::py::text_of;

/// What makes two contexts the same data to test: the equality of contexts without the
/// parent links that the walk adds, plus the base features that bind the tests.
nb::object data_key(nb::handle context) {
  const PellarTestContext& c = nb::cast<const PellarTestContext&>(context);
  // A tuple of hashable items can be hashed, which a dictionary key needs and a list cannot offer.
  // A failed conversion leaves a null object here, and its Python error is passed on.
  nb::object features = nb::steal(PySequence_Tuple(c.base_features.ptr()));
  if (!features.is_valid()) throw nb::python_error();
  return nb::make_tuple(c.dataset, c.dataset_labels, c.comparison_dataset, c.comparison_dataset_labels, c.model,
                        c.entrypoint, features);
}

/// Whether `candidate` is `context` or one of the contexts below it on the lineage: a
/// link to it would make a context its own parent.
bool below_or_same(nb::handle context, nb::handle candidate) {
  // The search starts at `context` itself, compares by identity and ends at None, so it relies on
  // the `child_context` chain having no cycle.
  nb::handle current = context;
  while (!current.is_none()) {
    if (current.is(candidate)) return true;
    current = nb::cast<const PellarTestContext&>(current).child_context;
  }
  return false;
}

std::string candidates_text(const std::vector<std::pair<nb::object, nb::object>>& candidates) {
  std::string text = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(" + text_of(candidates[i].first) + ", " + text_of(candidates[i].second) + ")";
  }
  return text + "]";
}

nb::dict test_lookup_of_pool() {
  nb::object pool = nb::type<test_pool::py::ConfigTestPool>()();
  nb::object deepcopy = common::py::cached_module("copy").attr("deepcopy");
  nb::dict lookup;
  for (nb::handle config : pool.attr("list_all_configs")) {
    nb::object alias = config.attr("alias");
    // A test is looked up by its alias when it has one, else by its name; of two configs with the
    // same key the later one stays. The deep copy keeps changes to a looked-up config away from
    // the pool's own object.
    lookup[alias.is_none() ? config.attr("name") : alias] = deepcopy(config);
  }
  return lookup;
}

}  // namespace

void set_rca_error_type(RcaError error, nb::handle type) { common::py::hold_object(rca_error_key(error), type); }

// Sets the exception's text by calling the base `Exception` initialiser directly, so `str()` of
// the error gives the message built from `argument`.
void init_rca_error(RcaError error, nb::handle self, nb::handle argument) {
  std::string message = rca_error_message(error, text_of(argument));
  nb::handle(PyExc_Exception).attr("__init__")(self, nb::str(message.c_str(), message.size()));
}

// Returns the result, whether issues were found, and the features to follow. The flag is false
// both for a clean test and for one that did not run; the caller tells them apart by the `result`
// attribute being None.
nb::tuple run_test_with_context(nb::handle test_name, nb::handle test_config, nb::handle rca_config,
                                nb::handle current_context, nb::handle current_node, nb::handle test_runner,
                                nb::handle logger, nb::handle logs_storage) {
  nb::object modified = update_config_with_context(test_config, current_context);

  // The node's own parameters win over the binding; copies, so that runs leave the plan as it is.
  nb::object node_tests = rca_config.attr("tests").attr("config")[current_node];
  nb::object node_parameters = node_tests.attr("get")(test_name);
  nb::object parameters = modified.attr("parameters");
  // None means that the node sets nothing for this test, and the parameters bound from the context
  // stay as they are.
  if (!node_parameters.is_none()) {
    nb::object deepcopy = common::py::cached_module("copy").attr("deepcopy");
    // Keys that the node does not set are kept: bound values a=1, b=2 with a node value b=5 give
    // a=1, b=5.
    for (nb::handle item : node_parameters.attr("items")()) parameters[item[0]] = deepcopy(item[1]);
  }
  logger.attr("debug")("Test Parameters = %s", parameters);

  const PellarTestContext& context = nb::cast<const PellarTestContext&>(current_context);
  std::string base_features = entities::results::py::set_form(context.base_features);
  nb::str dataset_names(entities::results::py::joined_names(context.dataset.attr("state")).c_str());
  logger.attr("info")("Running test at test node \"%s\" for features %s for dataset \"%s\"", current_node,
                      nb::str(base_features.c_str()), dataset_names);

  nb::object result =
      test_runner.attr("run")(nb::arg("test_config") = modified, nb::arg("logs_storage") = logs_storage);
  logger.attr("debug")("\tCompleted test \"%s\"", test_name);

  if (result.attr("result").is_none()) {
    // A test that did not run says nothing about the data: the walk counts the node as
    // not tested instead of clean.
    logger.attr("info")("Test \"%s\" did not run at test node \"%s\"", test_name, current_node);
    return nb::make_tuple(result, false, nb::set());
  }
  std::size_t issues = nb::cast<std::size_t>(result.attr("number_of_issues")());
  if (issues == 0) {
    logger.attr("info")("Found no issues at test node \"%s\"", current_node);
    return nb::make_tuple(result, false, nb::set());
  }
  nb::set features = entities::py::new_set(result.attr("get_results_features")());
  // A test may count issues without naming features; the context's base features then stand in, so
  // that the transitions still have features to go by.
  if (nb::len(features) == 0) features = entities::py::new_set(context.base_features);
  std::string shown = entities::results::py::set_form(features);
  logger.attr("info")("Found %i issues at test node \"%s\" for features %s for dataset \"%s\"", issues, current_node,
                      nb::str(shown.c_str()), dataset_names);
  return nb::make_tuple(result, true, features);
}

nb::object PellarLineageRCARunner::run(nb::handle rca_config, nb::handle test_context, nb::handle code_scanner_result,
                                       nb::handle logs_storage) {
  nb::object logger = common::py::cached_module("logging").attr("getLogger")(kRcaRunnerModule);
  logger.attr("setLevel")(kInfo);
  // Asked at each line: a test run may change the level, and the texts cost only when traced.
  auto debug = [&logger] { return nb::cast<bool>(logger.attr("isEnabledFor")(kDebug)); };

  // Looked up at each run: a host or test may replace PellarV1ContextAwareRunner in its module.
  nb::object test_runner = common::py::import_module("pellar_navlet.engine.implementations.runners")
                               .attr("PellarV1ContextAwareRunner")(nb::arg("code_scan_results") = code_scanner_result);
  nb::dict test_lookup = test_lookup_of_pool();
  // Checked before the walk begins, so an error raised here comes before the first test run.
  check_rca_plan(rca_config, test_lookup, code_scanner_result);
  // This is a reference into the Python object, so `rca_config` must stay alive for the whole run.
  const RCAConfig& plan = nb::cast<const RCAConfig&>(rca_config);
  const RcaGraph graph = plan.graph_view();

  nb::object start = nb::str(plan.rca.default_entrypoint.c_str());
  if (!test_context.is_none()) {
    // An entry point set on the context wins over the plan's default, provided that the plan lists
    // it among its test nodes.
    nb::object entrypoint = nb::cast<const PellarTestContext&>(test_context).entrypoint;
    if (!entrypoint.is_none()) {
      if (!common::py::sequence_contains(plan.tests.nodes, entrypoint))
        raise_rca_error(RcaError::kUnknownEntryPoint, entrypoint);
      start = entrypoint;
    }
  }
  if (debug()) logger.attr("debug")("Started running RCA at entry point %s", start);

  // Without a context `start` still holds the plan's default entry point, which becomes the
  // argument of the error.
  if (test_context.is_none()) raise_rca_error(RcaError::kInvalidContext, start);
  nb::dict results;
  // One context object and number per distinct data, so that a pair reached along several
  // paths of the graph or the lineage runs once and every parent link names a context
  // with results.
  std::vector<nb::object> contexts{nb::borrow(test_context)};
  // Maps a data key to its index in `contexts`. The two must grow together; the starting context
  // is number 0 in both, and the walk is started with that same number.
  nb::dict number_of_data;
  number_of_data[data_key(test_context)] = 0;
  RcaWalk walk(text_of(start), 0);
  WalkStep step;

  for (RcaWalk::Turn turn = walk.next(step); turn != RcaWalk::Turn::kEnd; turn = walk.next(step)) {
    nb::str node(step.node.c_str(), step.node.size());
    nb::object context = contexts[step.context];
    // A pair met again runs no test and follows no transitions; only the trace mentions it.
    if (turn == RcaWalk::Turn::kReuse) {
      if (debug()) logger.attr("debug")("Reusing the results of node %s with context %s", node, nb::str(context));
      continue;
    }
    if (turn == RcaWalk::Turn::kStepLimit) {
      // Raising here gives up the results gathered so far, since they are handed out only after
      // the loop.
      PyErr_SetString(PyExc_RuntimeError,
                      ("The RCA walk stopped after running the tests of " + std::to_string(kMaxRcaSteps) +
                       " node and context pairs without reaching the end of the RCA graph.")
                          .c_str());
      throw nb::python_error();
    }
    if (debug()) logger.attr("debug")("Running tests at node %s with context %s", node, nb::str(context));

    nb::list node_issues_stack;
    nb::set node_issue_features;
    bool repeated_records = false;
    for (nb::handle test_name : plan.tests.nodes[node]) {
      if (debug()) logger.attr("debug")("\tRunning test \"%s\" with context %s", test_name, nb::str(context));
      // Asked before indexing, so that an unknown name raises the runner's own error and not a
      // KeyError.
      if (!common::py::sequence_contains(test_lookup, test_name)) raise_rca_error(RcaError::kUnknownTest, test_name);
      nb::tuple outcome = run_test_with_context(test_name, test_lookup[test_name], rca_config, context, node,
                                                test_runner, logger, logs_storage);
      nb::object result = outcome[0];
      // The features of all the node's tests are merged, and the transitions see only their union.
      for (nb::handle feature : outcome[2]) node_issue_features.add(feature);
      // Only a test that found issues can set the flag, and one is enough. The config's `name` is
      // read because `test_name` may be an alias, which `finds_repeated_records` would not
      // recognise.
      if (common::py::truth(outcome[1]))
        repeated_records = repeated_records || finds_repeated_records(text_of(test_lookup[test_name].attr("name")));
      // Each test leaves one entry: None when it did not run, true when it found issues, false
      // when it was clean. Two tests of which one is clean and one did not run leave false and
      // None.
      node_issues_stack.append(result.attr("result").is_none() ? nb::object(nb::none()) : nb::object(outcome[1]));
      results[nb::make_tuple(node, context)] = result;
    }

    nb::list found =
        candidate_transitions(graph, step.node, context, node_issue_features, node_issues_stack, repeated_records);
    std::vector<std::pair<nb::object, nb::object>> candidates;
    std::vector<WalkStep> steps;
    for (nb::handle pair : found) {
      nb::object target = pair[0];
      nb::object candidate = pair[1];
      // A transition that stays on the same context object keeps the current number, and no key
      // has to be built for it.
      std::size_t number = step.context;
      if (!candidate.is(context)) {
        nb::object key = data_key(candidate);
        PyObject* known = PyDict_GetItemWithError(number_of_data.ptr(), key.ptr());
        // A null answer means either an absent key or a failed lookup, such as a key that cannot
        // be hashed; only the error indicator tells the two apart.
        if (known == nullptr && PyErr_Occurred()) throw nb::python_error();
        if (known != nullptr) {
          number = nb::cast<std::size_t>(nb::handle(known));
          // The stored object replaces the newly made one, so the trace, the later steps and the
          // parent links all refer to the same context.
          candidate = contexts[number];
        } else {
          // Read before the append, so it is the index the new context will have: with two
          // contexts stored, the third gets number 2.
          number = contexts.size();
          number_of_data[key] = number;
          contexts.push_back(candidate);
        }
      }
      candidates.emplace_back(target, candidate);
      // Filled side by side with `candidates`, so index i means the same transition in both and in
      // the flags that `walk.follow` returns.
      steps.push_back({text_of(target), number});
    }
    if (debug()) {
      // The outcome is worked out here only for the trace; the transitions were already chosen
      // above from the same stack.
      NodeOutcome outcome = node_outcome(node_issues_stack);
      if (outcome == NodeOutcome::kIssues) {
        logger.attr("debug")("Candidate test nodes/contexts indicated by test failure");
      } else {
        std::string text =
            (outcome == NodeOutcome::kClean ? "success = " : "not tested = ") + candidates_text(candidates);
        logger.attr("debug")(nb::str(text.c_str()));
      }
    }

    // This is the context's own collection and not a copy, so adding to it changes the context
    // that the results refer to.
    nb::object parents = nb::cast<const PellarTestContext&>(context).parent_contexts;
    std::vector<bool> queued = walk.follow(steps);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const nb::object& candidate = candidates[i].second;
      // A link needs a queued step and a candidate that is neither on the current context's own
      // chain nor equal to it; otherwise following parents from a context could lead back to that
      // context.
      if (queued[i] && !below_or_same(context, candidate) && !candidate.equal(context)) parents.attr("add")(candidate);
    }
  }

  // The record is built only once the walk has reached its end, so a caller never receives the
  // results of a walk that was cut short.
  RCAResults record;
  record.results = results;
  return nb::cast(std::move(record));
}

}  // namespace pellar::engine::implementations::rca::py
