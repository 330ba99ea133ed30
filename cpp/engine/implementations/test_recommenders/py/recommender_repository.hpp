#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

inline constexpr const char* kRecommenderRepositoryModule =
    "pellar_navlet.engine.implementations.test_recommenders.recommender_repository";

// The one object through which the daemon asks for recommendations: one instance of every
// recommender class it was given, sharing one test pool and one logger.
class RecommenderRepository {
 public:
  RecommenderRepository(nb::handle recommenders, nb::object test_pool_config);

  /// The joined answers of the recommenders whose `input_state_type` the state is an instance of.
  nb::list recommend(nb::handle state, nb::handle target_state) const;

  nb::list recommender_instances;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::implementations::test_recommenders::py
