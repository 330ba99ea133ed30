/*
 * Builds the recommenders once, then offers a state to them in order and joins what the matching
 * ones answer. Calls go through Python attributes, so the answers may be any iterable.
 */
#include "engine/implementations/test_recommenders/py/recommender_repository.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

RecommenderRepository::RecommenderRepository(nb::handle recommenders, nb::object test_pool_config) {
  nb::object logger = common::py::Logger(kRecommenderRepositoryModule).object();
  logger.attr("setLevel")(common::py::cached_module("logging").attr("INFO"));
  for (nb::handle cls : recommenders) recommender_instances.append(cls(test_pool_config, logger));
}

nb::list RecommenderRepository::recommend(nb::handle state, nb::handle target_state) const {
  nb::list result;
  for (nb::handle recommender : recommender_instances) {
    nb::object accepted = recommender.attr("input_state_type");
    int applies = PyObject_IsInstance(state.ptr(), accepted.ptr());
    // A negative result means the check itself raised; the pending Python error is passed on
    // instead of counting as a match.
    if (applies < 0) throw nb::python_error();
    if (applies == 0) continue;
    nb::object answer = recommender.attr("recommend")(nb::arg("state") = state, nb::arg("target_state") = target_state);
    for (nb::handle test : answer) result.append(test);
  }
  return result;
}

// The cycle collector sees the held Python objects only through this visit, so another Python
// member would need adding here and in `clear`.
int RecommenderRepository::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, recommender_instances);
}

void RecommenderRepository::clear() { recommender_instances.clear(); }

}  // namespace pellar::engine::implementations::test_recommenders::py
