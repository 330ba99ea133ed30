/*
 * Keeps the two Python references a recommender works with, its logger and its test pool
 * configuration, and shows both to Python's cycle collector through traverse and clear.
 */
#include "engine/interfaces/py/base_test_recommender.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"

namespace pellar::engine::interfaces::py {

BaseTestRecommender::BaseTestRecommender(nb::object test_pool_config_, nb::object logger_) {
  // Only None selects the default logger; one passed in keeps its own level.
  if (logger_.is_none()) {
    logger_ = common::py::Logger(kBaseTestRecommenderModule).object();
    logger_.attr("setLevel")(common::py::cached_module("logging").attr("INFO"));
  }
  logger = std::move(logger_);
  test_pool_config = std::move(test_pool_config_);
}

int BaseTestRecommender::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, logger, test_pool_config);
}

void BaseTestRecommender::clear() {
  logger.reset();
  test_pool_config.reset();
}

}  // namespace pellar::engine::interfaces::py
