#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::interfaces::py {

inline constexpr const char* kBaseTestRecommenderModule =
    "pellar_navlet.engine.interfaces.test_recommenders.base_test_recommender";

// The common base of the test recommenders: the test pool it draws tests from and the
// logger it reports through; the accepted state kind (`input_state_type`) is set by each
// recommender class, and `recommend` is abstract.
class BaseTestRecommender {
 public:
  /// Without a logger, takes the logger named after this module and sets it to INFO.
  BaseTestRecommender(nb::object test_pool_config, nb::object logger);
  virtual ~BaseTestRecommender() = default;

  nb::object logger;
  nb::object test_pool_config;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::interfaces::py
