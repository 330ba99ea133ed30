/*
 * Binds the pool of RCA plans and the recommender that picks a plan from it. They land in
 * different packages, the pool under `engine.rca` and the recommender under
 * `engine.implementations.rca`. The recommender derives from AbstractRCARecommender, so that
 * contract must be bound first.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/implementations/rca/py/pellar_rca_recommender.hpp"
#include "engine/interfaces/py/contracts.hpp"
#include "engine/rca/py/rca_config_pool.hpp"

namespace pellar::bindings::engine_rca_bind {
namespace {

using common::py::gc_slots;
using engine::implementations::rca::py::PellarRCARecommender;
using engine::rca::py::RCAConfigTestPool;

void bind_pool(nb::module_& m) {
  nb::class_<RCAConfigTestPool> pool(m, "RCAConfigTestPool", nb::type_slots(gc_slots<RCAConfigTestPool>),
                                     "The packaged RCA plans, one per test name.");
  // Without an argument the constructor receives None. The three special methods let Python use
  // the pool like a container, with `pool[index]`, `index in pool` and `len(pool)`.
  pool.def(nb::init<nb::handle>(), "config_or_path"_a.none() = nb::none())
      .def_rw("cfgs", &RCAConfigTestPool::cfgs)
      .def_rw("cfgs_lookup", &RCAConfigTestPool::cfgs_lookup)
      .def("__getitem__", &RCAConfigTestPool::getitem, "index"_a)
      .def("__contains__", &RCAConfigTestPool::contains, "index"_a)
      .def("__len__", &RCAConfigTestPool::size);
  set_public_module(pool, engine::rca::py::kRcaConfigPoolModule);
}

void bind_recommender(nb::module_& m) {
  nb::class_<PellarRCARecommender, engine::interfaces::py::AbstractRCARecommender> recommender(
      m, "PellarRCARecommender", nb::type_slots(gc_slots<PellarRCARecommender>),
      "Chooses the RCA plan of a finished test from the RCA pool.");
  // The constructor argument is `rca_test_pool` while the attribute is `rca_config_pool`, so
  // keyword callers and attribute readers use different names.
  recommender.def(nb::init<nb::handle>(), "rca_test_pool"_a.none() = nb::none())
      .def_rw("rca_config_pool", &PellarRCARecommender::rca_config_pool)
      .def("recommend", &PellarRCARecommender::recommend, "test_config"_a,
           "The RCA plan for the result `test_config`, or None.");
  set_public_module(recommender, "pellar_navlet.engine.implementations.rca.pellar_rca_recommender");
}

}  // namespace

void bind_engine_rca(nb::module_& engine) {
  nb::module_ rca = def_submodule(engine, "rca");
  nb::module_ pool = def_submodule(rca, "rca_config_pool");
  bind_pool(pool);
  nb::module_ implementations = nb::borrow<nb::module_>(engine.attr("implementations"));
  // bind_engine_rca_runner also asks for `rca` under `implementations`. The contents of both
  // binders end up together only if def_submodule answers an existing module instead of replacing
  // it.
  nb::module_ implementations_rca = def_submodule(implementations, "rca");
  nb::module_ recommender = def_submodule(implementations_rca, "pellar_rca_recommender");
  bind_recommender(recommender);
}

}  // namespace pellar::bindings::engine_rca_bind
