/*
 * Runs the recommended tests of a scan in a batch where one failing test does not end the rest.
 * Both entry points settle their repository and runner through batch_of, walk states and tests
 * with for_each_test, and wrap each run in ran, which decides whether an error is swallowed or
 * ends the batch. They differ in the states they read, the shape of their result and whether a
 * failure is logged.
 */
#include "engine/daemons/py/runner_utils.hpp"

#include <exception>

#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "engine/daemons/py/daemon_context.hpp"
#include "engine/implementations/runners/py/pellar_test_runner.hpp"

namespace pellar::engine::daemons::py {
namespace {

using namespace nb::literals;

// The defaults of a batch: the repository, then the RCA recommender, then the runner (which
// receives that recommender and the telemetry); given objects are taken as they are.
struct Batch {
  nb::object repository;
  nb::object runner;
};

// The RCA repository and the telemetry reach only a runner built here; a runner passed in keeps
// whatever it was set up with.
Batch batch_of(nb::handle scan_results, nb::handle repository, nb::handle runner, nb::handle rca_repo,
               nb::handle telemetry) {
  Batch batch;
  batch.repository = repository.is_none() ? default_test_recommender_repo_factory() : nb::borrow(repository);
  nb::object rca = rca_repo.is_none() ? default_rca_recommender_repo_factory() : nb::borrow(rca_repo);
  batch.runner = runner.is_none() ? nb::cast(implementations::runners::py::PellarV1ContextAwareRunner(
                                        nb::borrow(scan_results), rca, nb::borrow(telemetry)))
                                  : nb::borrow(runner);
  return batch;
}

// Runs `body`; true when it completed, false after an ordinary error (which goes nowhere);
// interrupts and exit requests pass through.
template <typename Body>
bool ran(Body body) {
  try {
    body();
    return true;
  } catch (nb::python_error& e) {
    // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception, so this
    // test lets them through.
    if (!e.matches(PyExc_Exception)) throw;
    // Checked by itself, because an exit request that derives from Exception would pass the test
    // above and be swallowed.
    nb::object exit_program = nb::borrow(common::py::python_error_type(common::ErrorKind::kExitProgram));
    if (e.matches(exit_program)) throw;
    return false;
  } catch (const std::exception&) {
    // A C++ error is translated to its Python counterpart so that the same two rules can be
    // applied to it; the bare throw below then passes on the original C++ exception.
    nb::object error = common::py::exception_to_python(std::current_exception());
    if (!common::py::is_ordinary_exception(error) ||
        nb::isinstance(error, common::py::python_error_type(common::ErrorKind::kExitProgram))) {
      throw;
    }
    return false;
  }
}

template <typename Each>
void for_each_test(const Batch& batch, nb::handle states, long max_tests, Each each) {
  for (nb::handle state : states) {
    // This call is outside ran, so an error from the repository ends the whole batch.
    nb::object tests = batch.repository.attr("recommend")(state);
    const long count = static_cast<long>(nb::len(tests));
    // With five tests, a max_tests of 3 keeps 3 and one of 8 keeps 5; a negative max_tests keeps
    // none.
    const long kept = max_tests < 0 ? 0 : (count < max_tests ? count : max_tests);
    for (long i = 0; i < kept; ++i) each(state, tests[nb::int_(i)]);
  }
}

}  // namespace

nb::dict run_tests(nb::handle scan_results, nb::handle test_recommender_repository, nb::handle test_runner,
                   nb::handle rca_repo, long max_tests, nb::handle telemetry) {
  Batch batch = batch_of(scan_results, test_recommender_repository, test_runner, rca_repo, telemetry);
  nb::object logger = common::py::cached_module("logging").attr("getLogger")(kRunnerUtilsModule);
  nb::dict results;
  for_each_test(batch, scan_results.attr("debug_candidate_test_states"), max_tests,
                [&](nb::handle state, nb::handle test) {
                  const bool completed = ran([&] {
                    nb::object result = batch.runner.attr("run")("test_config"_a = test);
                    // The list is made only after a run has succeeded, so a state whose tests all
                    // fail has no key in the results. States that compare equal share one list.
                    if (!results.contains(state)) results[state] = nb::list();
                    nb::borrow<nb::list>(results[state]).append(result);
                  });
                  if (!completed) {
                    logger.attr("debug")("Unhandled exception while running %s on variable with names %s",
                                         test.attr("name"), state.attr("names"));
                  }
                });
  return results;
}

nb::list run_tests_flat(nb::handle scan_results, nb::handle test_recommender_repository, nb::handle test_runner,
                        nb::handle rca_repo, long max_tests, nb::handle telemetry) {
  Batch batch = batch_of(scan_results, test_recommender_repository, test_runner, rca_repo, telemetry);
  nb::list results;
  for_each_test(batch, scan_results.attr("candidate_test_states"), max_tests, [&](nb::handle, nb::handle test) {
    // A failed run appends nothing, so positions in this list need not match positions among the
    // recommended tests.
    ran([&] { results.append(batch.runner.attr("run")("test_config"_a = test)); });
  });
  return results;
}

}  // namespace pellar::engine::daemons::py
