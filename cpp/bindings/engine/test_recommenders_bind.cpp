/*
 * Binds the test pool, the recommenders that choose tests for a data or model state, and the
 * repository that asks several of them. The recommenders share one template, which gives them a
 * common constructor, a `recommend` method and the state type they handle. BaseTestRecommender,
 * AbstractDataState and ModelState must be bound earlier, and `engine.implementations` must exist.
 * Most classes sit directly in the package, while the module path they report is set separately.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/implementations/test_recommenders/py/recommender_repository.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"
#include "engine/test_pool/py/config_test_pool.hpp"

namespace pellar::bindings::engine_test_recommenders_bind {
namespace {

namespace rec = engine::implementations::test_recommenders::py;
using common::py::gc_slots;
using engine::interfaces::py::BaseTestRecommender;

constexpr const char* kPackage = "pellar_navlet.engine.implementations.test_recommenders";

// Binds one recommender T with everything the family has in common and returns the class, so that
// a caller can chain extras such as `_get_test_configs`. T needs a constructor from two objects
// and a `recommend` method taking state and target state.
template <class T>
nb::class_<T, BaseTestRecommender> recommender(nb::module_& m, const char* name, const char* module, const char* doc,
                                               nb::handle input_state_type) {
  nb::class_<T, BaseTestRecommender> cls(m, name, nb::type_slots(gc_slots<T>), doc);
  // Replaces the base's `__init__`, and with it the abstract check, while keeping its argument
  // names and defaults. `state` may be None here, which the base placeholder does not accept.
  cls.def(nb::init<nb::object, nb::object>(), "test_pool_config"_a.none(), "logger"_a.none() = nb::none())
      .def("recommend", &T::recommend, "state"_a.none(), "target_state"_a.none() = nb::none(),
           "The tests recommended for `state`.");
  // Gives a value to the `input_state_type` annotation that the base only declares.
  cls.attr("input_state_type") = input_state_type;
  // The path is text only and creates no submodule: `univariate_test_recommender` becomes the
  // package path plus `.univariate_test_recommender`, while the class itself stays in `m`. The
  // temporary string lives until the call ends, so the pointer must not be kept beyond it.
  set_public_module(cls, (std::string(kPackage) + "." + module).c_str());
  return cls;
}

void bind_test_pool(nb::module_& engine) {
  using engine::test_pool::py::ConfigTestPool;
  nb::module_ package = def_submodule(engine, "test_pool");
  nb::class_<ConfigTestPool> pool(package, "ConfigTestPool", nb::type_slots(gc_slots<ConfigTestPool>),
                                  "Class for loading and maintaining all EntityTests");
  // `lookup_dict` and `list_all_configs` have no setter. The underscore attributes expose the
  // underlying members directly and can be assigned, which bypasses whatever those two accessors
  // do on reading.
  pool.def(nb::init<>())
      .def_prop_ro("lookup_dict", &ConfigTestPool::lookup_dict, "The tests of each category; loads the pool once.")
      .def_prop_ro("list_all_configs", &ConfigTestPool::list_all_configs, "Every distinct test of the pool.")
      .def_rw("_lookup_dict", &ConfigTestPool::lookup_dict_)
      .def_rw("_all_configs", &ConfigTestPool::all_configs_)
      .def_static("_create_lookup_dict", &ConfigTestPool::create_lookup_dict, "configs"_a)
      .def_static("_load_configs", &ConfigTestPool::load_configs)
      .def_static("_load_config", &ConfigTestPool::load_config, "config_path"_a);
  set_public_module(pool, engine::test_pool::py::kConfigTestPoolModule);
  package.attr("CategoryTestLookup") = engine::test_pool::py::make_category_test_lookup_alias();
}

}  // namespace

void bind_engine_test_recommenders(nb::module_& engine) {
  bind_test_pool(engine);
  nb::module_ implementations = nb::borrow<nb::module_>(engine.attr("implementations"));
  nb::module_ m = def_submodule(implementations, "test_recommenders");
  // nb::type answers a null handle for a C++ type that is not bound yet, so the scanner entity
  // bindings must have run. These handles become the `input_state_type` of the classes below:
  // `data` for all but ModelTestRecommender, which gets `model`.
  nb::handle data = nb::type<engine::entities::scanner::py::AbstractDataState>();
  nb::handle model = nb::type<engine::entities::scanner::py::ModelState>();

  recommender<rec::DistributionChangesTestRecommender>(
      m, "DistributionChangesTestRecommender", "distribution_difference_recommender",
      "Distribution tests comparing a dataset with the ancestors that cover its numeric features.", data)
      .def("_get_test_configs", &rec::DistributionChangesTestRecommender::get_test_configs, "state"_a,
           "comparison_state"_a, "features"_a);
  recommender<rec::GenericDatasetTestRecommender>(
      m, "GenericDatasetTestRecommender", "generic_dataset_test_recommender",
      "General one-dataset tests under their feature and identifier-feature conditions.", data);
  auto mixed = recommender<rec::MixedDatatypesTestRecommender>(
      m, "MixedDatatypesTestRecommender", "mixed_datatype_test_recommender",
      "Mixed-datatype tests chosen by probes over a bounded, seeded sample of the state's data.", data);
  // A copy for Python readers. Assigning another value to the class attribute leaves the C++
  // constant, and so the native sampling, as it was.
  mixed.attr("input_state_sample_size") = rec::MixedDatatypesTestRecommender::kInputStateSampleSize;
  // Bound as an instance method although self is unused; the work is done by the static sample_of
  // on the state's `dataframe`. A state without that attribute raises AttributeError. The fixed
  // default seed of 42 means that repeated calls without a seed ask for the same draw.
  mixed.def(
      "_get_sample",
      [](nb::handle, nb::handle state, long seed) {
        return rec::MixedDatatypesTestRecommender::sample_of(state.attr("dataframe"), seed);
      },
      "state"_a, "seed"_a = 42);
  recommender<rec::ModelTestRecommender>(m, "ModelTestRecommender", "model_test_recomender",
                                         "Model tests bound to a model and its training and validation data.", model);
  recommender<rec::UnivariateTestRecommender>(m, "UnivariateTestRecommender", "univariate_test_recommender",
                                              "Univariate tests for a data state with a numeric column.", data);
  recommender<rec::CategoricalDataTestRecommender>(
      m, "CategoricalDataTestRecommender", "categorical_data_test_recommender",
      "Categorical-data tests comparing a dataset with each parent sharing a categorical feature.", data);
  // Outside the package's exports: the daemon never asks it.
  nb::module_ anomaly = def_submodule(m, "anomaly_detection_test_recommender");
  // Goes into its own submodule instead of `m`, so here the reported module path and the place
  // where the class lives agree.
  recommender<rec::AnomalyDetectionTestRecommender>(
      anomaly, "AnomalyDetectionTestRecommender", "anomaly_detection_test_recommender",
      "Logic tests mined as association rules from a data state and judged by a language model.", data);
  // Python must use these names exactly as spelled. Both are copies, so assigning to them does not
  // change the thresholds in C++.
  anomaly.attr("MININUM_SAMPLE_SIZE") = rec::AnomalyDetectionTestRecommender::kMinimumSampleSize;
  anomaly.attr("MININUM_SUPPORT") = rec::AnomalyDetectionTestRecommender::kMinimumSupport;
  // None is let through because the check works on text: None would be read as "None", which is
  // not a UUID.
  m.def("is_valid_uuid", &rec::is_valid_uuid, "val"_a.none(), "Whether the text form of `val` is a UUID.");

  using rec::RecommenderRepository;
  nb::class_<RecommenderRepository> repository(m, "RecommenderRepository",
                                               nb::type_slots(gc_slots<RecommenderRepository>),
                                               "The recommenders the daemon asks, sharing one test pool.");
  // Both arguments are required, and only the pool may be None. `recommender_instances` can be
  // replaced after construction, and `recommend` has the same signature as a single recommender,
  // so a caller can use either in the same way.
  repository.def(nb::init<nb::handle, nb::object>(), "recommenders"_a, "test_pool_config"_a.none())
      .def_rw("recommender_instances", &RecommenderRepository::recommender_instances)
      .def("recommend", &RecommenderRepository::recommend, "state"_a.none(), "target_state"_a.none() = nb::none(),
           "Generate a list of recommended tests");
  set_public_module(repository, rec::kRecommenderRepositoryModule);
}

}  // namespace pellar::bindings::engine_test_recommenders_bind
