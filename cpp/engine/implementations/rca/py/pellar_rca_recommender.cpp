#include "engine/implementations/rca/py/pellar_rca_recommender.hpp"

#include "common/py/gc_slots.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/py/rca_config.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/rca/py/rca_config_pool.hpp"

namespace pellar::engine::implementations::rca::py {
namespace {

using engine::rca::py::RCAConfigTestPool;
using entities::rca_config::py::RCARecommenderConfig;
using entities::results::py::is_table;
using entities::results::py::triple_element;

}  // namespace

PellarRCARecommender::PellarRCARecommender(nb::handle rca_test_pool)
    : rca_config_pool(rca_test_pool.is_none() ? nb::cast(RCAConfigTestPool(nb::none())) : nb::borrow(rca_test_pool)) {}

nb::object PellarRCARecommender::recommend(nb::handle test_config) const {
  nb::object result = test_config.attr("result");
  if (result.is_none()) return nb::none();
  nb::object issues = triple_element(result, 1);
  if (!is_table(issues) || nb::len(issues) == 0) return nb::none();
  nb::object test_name = test_config.attr("test_name");
  if (!nb::cast<bool>(rca_config_pool.attr("__contains__")(test_name))) return nb::none();
  nb::object entry = rca_config_pool[test_name];
  // Each answer is a copy carrying its own run's values: a plan handed out earlier is
  // never rewritten by a later recommendation, and the pool stays as it was loaded.
  nb::object plan = entities::py::deep_copy(entry.attr("rca_config"), nb::none());
  plan.attr("apply_test_overrides")(test_config.attr("test_params"));
  return plan;
}

int PellarRCARecommender::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, rca_config_pool);
}

void PellarRCARecommender::clear() { rca_config_pool = nb::none(); }

}  // namespace pellar::engine::implementations::rca::py
