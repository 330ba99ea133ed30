/*
 * Lets a Python strategy drive the native rule problem through a small search object that scores
 * points for it. The object borrows the problem by raw pointer, so the pointer is valid only
 * during run_platform_algorithm, which resets it on both ways out.
 */
#include "engine/anomaly_detection/core/py/rule_search.hpp"

#include "common/py/container_casters.hpp"

#include <vector>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;

double RuleSearch::evaluate(nb::handle x) {
  // Python code may still hold the object after the run; the null pointer then gives a ValueError
  // instead of a read of a dead problem.
  if (problem == nullptr) throw nb::value_error("The rule search has finished.");
  std::vector<std::vector<double>> points{pellar::core::datasets::py::to_doubles(x)};
  return problem->evaluate(points).front();
}

int RuleSearch::traverse(visitproc visit, void* arg) const {
  // The handles are empty after clear(), so each is tested before the garbage collector visits it.
  if (lower.is_valid()) Py_VISIT(lower.ptr());
  if (upper.is_valid()) Py_VISIT(upper.ptr());
  return 0;
}

void RuleSearch::clear() {
  lower = nb::object();
  upper = nb::object();
}

void run_platform_algorithm(nb::handle algorithm, RuleProblem& problem, std::int64_t max_iters) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object search_type = nb::borrow(nb::type<RuleSearch>());
  common::py::import_module("niapy.problems").attr("Problem").attr("register")(search_type);
  // Python owns the search object; it forgets the problem once the run is over.
  nb::object handle =
      nb::cast(RuleSearch{&problem, static_cast<std::int64_t>(problem.dimension()),
                          numpy.attr("zeros")(problem.dimension()), numpy.attr("ones")(problem.dimension())});
  // Refers to the instance inside the Python object, so resetting its pointer reaches each holder
  // of that object.
  RuleSearch& search = nb::cast<RuleSearch&>(handle);
  nb::object task_module = common::py::import_module("niapy.task");
  nb::object task = task_module.attr("Task")(
      "problem"_a = handle, "max_iters"_a = max_iters,
      "optimization_type"_a = task_module.attr("OptimizationType").attr("MAXIMIZATION"), "cutoff_value"_a = nb::none());
  try {
    algorithm.attr("run")(task);
  } catch (...) {
    search.problem = nullptr;
    throw;
  }
  search.problem = nullptr;
}

}  // namespace pellar::engine::anomaly_detection::core::py
