/*
 * Builds the datasets module: first the abstract interfaces, then the enums and profile classes,
 * then the utilities, and last the pandas, domain and builder bindings that live in separate
 * functions. The interfaces are Python classes made at run time from specs, with bases subscripted
 * by type variables, so a base has to be made before the class that derives from it. Many of the
 * Python objects are also stored with hold_object under a key, besides being module attributes.
 * The order in bind_core_datasets matters, since bind_kinds adds to a submodule that
 * bind_interfaces creates.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_encoder.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/bounded_cache.hpp"
#include "core/datasets/py/data_profile.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/distribution_utils.hpp"
#include "core/datasets/py/domain_pandas_datasets.hpp"
#include "core/datasets/py/frame_checksum.hpp"
#include "core/datasets/py/selection_memo.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::bindings::core_datasets_pandas_bind {
// Declared here without a header, so the definition must keep exactly this namespace and
// signature, or linking fails.
void bind_core_datasets_pandas(nb::module_& datasets);
}  // namespace pellar::bindings::core_datasets_pandas_bind

namespace pellar::bindings::core_datasets_builders_bind {
void bind_core_datasets_builders(nb::module_& datasets);
}  // namespace pellar::bindings::core_datasets_builders_bind

namespace pellar::bindings::core_datasets_domain_bind {
void bind_core_datasets_domain(nb::module_& datasets);
}  // namespace pellar::bindings::core_datasets_domain_bind

namespace pellar::bindings::core_datasets_bind {
namespace {

using namespace core::datasets;
using namespace core::datasets::py;

// The public module paths given to the types below. kAbstractDataset is used by two binders: for
// the interfaces in bind_interfaces and for DatasetSegment in bind_kinds.
constexpr const char* kAbstractDataset = "pellar_navlet.core.datasets.abstract_dataset";
constexpr const char* kBackend = "pellar_navlet.core.datasets.backend";
constexpr const char* kDataProfile = "pellar_navlet.core.datasets.dataprofile";
constexpr const char* kUtils = "pellar_navlet.core.datasets.utils";

// Does what generic[T, S] does in Python. Several subscripts reach a Python type as one tuple key,
// hence the tuple; a single one needs none, as the timeseries interface shows with generic[v].
nb::object parameterized(nb::handle generic, nb::handle t, nb::handle s) { return generic[nb::make_tuple(t, s)]; }

// Makes the interfaces from base to derived: the simple dataset derives from the abstract one, and
// the bias dataset from the simple one. The embeddings, recommender and timeseries interfaces
// start afresh from Generic.
void bind_interfaces(nb::module_& datasets) {
  nb::class_<AbstractMember> member(datasets, "AbstractMember", "An abstract member of a dataset interface.");
  // Python's abc module treats an attribute whose __isabstractmethod__ is true as abstract and
  // refuses to instantiate a class that still has one. The constant true is what makes these
  // objects count as abstract members.
  member.def("__call__", &AbstractMember::call)
      .def_prop_ro("__isabstractmethod__", [](const AbstractMember&) { return true; })
      .def("__repr__", [](const AbstractMember& m) { return "<abstract member " + m.name() + ">"; });
  set_public_module(member, "pellar_navlet.core.datasets");

  nb::module_ typing = common::py::cached_module("typing");
  // T and S are created once and reused by the interfaces below. Typing tells type variables apart
  // by identity, so a second TypeVar named "T" would be a different parameter.
  nb::object t = typing.attr("TypeVar")("T");
  nb::object s = typing.attr("TypeVar")("S");
  nb::object generic = typing.attr("Generic");

  nb::module_ abstract_dataset = def_submodule(datasets, "abstract_dataset");
  abstract_dataset.attr("__doc__") = "Define Abstract Dataset class";
  abstract_dataset.attr("T") = t;
  abstract_dataset.attr("S") = s;
  // Having Generic[T, S] as its base makes the new class subscriptable, which the simple dataset
  // relies on when it derives from AbstractDataset[T, S].
  nb::object dataset =
      make_interface(abstract_dataset_spec(), nb::make_tuple(parameterized(generic, t, s)), kAbstractDataset);
  abstract_dataset.attr("AbstractDataset") = dataset;
  // The key and the module attribute refer to the same class object. Replace both together, or C++
  // and Python would work with different classes.
  common::py::hold_object(kAbstractDatasetKey, dataset);
  abstract_dataset.attr("PredictionCache") =
      make_interface(prediction_cache_spec(), nb::make_tuple(parameterized(generic, t, s)), kAbstractDataset);
  common::py::hold_object(kPredictionCacheKey, abstract_dataset.attr("PredictionCache"));

  nb::module_ simple = def_submodule(datasets, "simple_dataset");
  // Subscripting the base with the same T and S keeps the subclass generic in both, so the bias
  // dataset can subscript it in turn.
  nb::object simple_dataset = make_interface(simple_dataset_spec(), nb::make_tuple(parameterized(dataset, t, s)),
                                             "pellar_navlet.core.datasets.simple_dataset");
  simple.attr("SimpleDataset") = simple_dataset;
  common::py::hold_object(kSimpleDatasetKey, simple_dataset);
  nb::module_ bias = def_submodule(datasets, "bias_dataset");
  bias.attr("BiasDataset") = make_interface(bias_dataset_spec(), nb::make_tuple(parameterized(simple_dataset, t, s)),
                                            "pellar_navlet.core.datasets.bias_dataset");
  common::py::hold_object(kBiasDatasetKey, bias.attr("BiasDataset"));

  // A third type variable, shared by the embeddings and the timeseries interface.
  nb::object v = typing.attr("TypeVar")("V");
  nb::module_ embeddings = def_submodule(datasets, "abstract_embeddings_dataset");
  embeddings.attr("T") = t;
  embeddings.attr("V") = v;
  // The base is Generic[T, V] and not AbstractDataset, so an embeddings dataset does not inherit
  // from the general dataset interface. The same goes for the recommender and timeseries
  // interfaces.
  embeddings.attr("AbstractEmbeddingsDataset") =
      make_interface(embeddings_dataset_spec(), nb::make_tuple(parameterized(generic, t, v)),
                     "pellar_navlet.core.datasets.abstract_embeddings_dataset");
  common::py::hold_object(kEmbeddingsDatasetKey, embeddings.attr("AbstractEmbeddingsDataset"));
  nb::enum_<EmbeddingsDatasetBackend>(embeddings, "EmbeddingsDatasetBackend",
                                      "The data-processing backend that holds an embeddings dataset.")
      .value("PANDAS", EmbeddingsDatasetBackend::PANDAS)
      .value("SPARK", EmbeddingsDatasetBackend::SPARK)
      .value("POLARS", EmbeddingsDatasetBackend::POLARS);
  // The enum binder above was a temporary, so the finished type is fetched back from the module by
  // name.
  set_public_module(embeddings.attr("EmbeddingsDatasetBackend"),
                    "pellar_navlet.core.datasets.abstract_embeddings_dataset");

  nb::module_ recommender = def_submodule(datasets, "abstract_recommender_dataset");
  recommender.attr("T") = t;
  recommender.attr("S") = s;
  recommender.attr("AbstractRecommenderDataset") =
      make_interface(recommender_dataset_spec(), nb::make_tuple(parameterized(generic, t, s)),
                     "pellar_navlet.core.datasets.abstract_recommender_dataset");
  common::py::hold_object(kRecommenderDatasetKey, recommender.attr("AbstractRecommenderDataset"));
  nb::enum_<RecommenderDataSegment>(recommender, "RecommenderDataSegment", "The parts of a recommender dataset.")
      .value("RECOMMENDATIONS", RecommenderDataSegment::RECOMMENDATIONS)
      .value("ENGAGEMENT", RecommenderDataSegment::ENGAGEMENT)
      .value("METADATA", RecommenderDataSegment::METADATA);
  nb::enum_<RecommenderDatasetBackend>(recommender, "RecommenderDatasetBackend",
                                       "The data-processing backend that holds a recommender dataset.")
      .value("PANDAS", RecommenderDatasetBackend::PANDAS)
      .value("SPARK", RecommenderDatasetBackend::SPARK)
      .value("POLARS", RecommenderDatasetBackend::POLARS);
  // Both enums were bound through temporaries, so they are looked up by name. These strings must
  // match the names bound above; otherwise the lookup raises AttributeError while the module is
  // being set up.
  for (const char* name : {"RecommenderDataSegment", "RecommenderDatasetBackend"}) {
    set_public_module(recommender.attr(name), "pellar_navlet.core.datasets.abstract_recommender_dataset");
  }

  nb::module_ timeseries = def_submodule(datasets, "abstract_timeseries_dataset");
  timeseries.attr("V") = v;
  // With one type parameter the subscript needs no tuple, but the bases still have to be passed as
  // one, here with a single element.
  timeseries.attr("AbstractTimeseriesDataset") = make_interface(
      timeseries_dataset_spec(), nb::make_tuple(generic[v]), "pellar_navlet.core.datasets.abstract_timeseries_dataset");
  common::py::hold_object(kTimeseriesDatasetKey, timeseries.attr("AbstractTimeseriesDataset"));
}

void bind_kinds(nb::module_& datasets) {
  // Looks up the submodule made by bind_interfaces, so that DatasetSegment sits beside
  // AbstractDataset. If this ran before bind_interfaces, the lookup would raise AttributeError.
  nb::module_ abstract_dataset = nb::borrow<nb::module_>(datasets.attr("abstract_dataset"));
  nb::enum_<DatasetSegment> segment(abstract_dataset, "DatasetSegment", "The rows an operation works on.");
  segment.value("ALL", DatasetSegment::ALL)
      .value("TRAINING", DatasetSegment::TRAINING)
      .value("VALIDATION", DatasetSegment::VALIDATION)
      .value("TESTING", DatasetSegment::TESTING);
  set_public_module(segment, kAbstractDataset);

  nb::module_ backend = def_submodule(datasets, "backend");
  // A type of its own with PANDAS and SPARK. The embeddings and recommender backends are separate
  // enums that also have POLARS, so a value of one is not a value of another.
  nb::enum_<DataBackend> data_backend(backend, "DataBackend", "The backend that implements a dataset.");
  data_backend.value("PANDAS", DataBackend::PANDAS).value("SPARK", DataBackend::SPARK);
  set_public_module(data_backend, kBackend);

  nb::module_ dataprofile = def_submodule(datasets, "dataprofile");
  nb::enum_<FeatureType> feature_type(dataprofile, "FeatureType", "The kind of a profiled column.");
  feature_type.value("Categorical", FeatureType::Categorical)
      .value("Continuous", FeatureType::Continuous)
      .value("ID", FeatureType::ID)
      .value("Date", FeatureType::Date);
  set_public_module(feature_type, kDataProfile);
  nb::enum_<DatasetType> dataset_type(dataprofile, "DatasetType", "The kind of a dataset profile.");
  dataset_type.value("Base", DatasetType::Base).value("Comparison", DatasetType::Comparison);
  set_public_module(dataset_type, kDataProfile);
  // The two profile classes are each handed an enum object, feature_type here and dataset_type
  // below, so both enums have to be bound before these calls.
  common::py::hold_object(kFeatureDataProfileKey,
                          bind_feature_data_profile_class(dataprofile, kDataProfile, feature_type));
  common::py::hold_object(kDataProfileKey, bind_data_profile_class(dataprofile, kDataProfile, dataset_type));
}

void bind_utils(nb::module_& datasets) {
  nb::module_ utils = def_submodule(datasets, "utils");
  // Being a sum, the hash does not depend on row order, yet repeated rows count: row numbers 5 and
  // 7 give 12 in either order, and a second 5 gives 17. Column names play no part;
  // named_frame_checksum is the one that adds them.
  utils.def("hash_pandas_df", &hash_pandas_df, "df"_a,
            "The sum modulo 2^128 of the MD5 numbers of the frame's rows (0 without rows).");
  utils.def("hash_columns", &hash_columns, "row"_a, "The MD5 number of one row's values joined by '|'.");
  utils.def("named_frame_checksum", &named_frame_checksum, "df"_a,
            "The frame checksum with the column names folded in, as lower-case hex.");
  utils.def("str_index", &str_index, "index"_a.none(), "use_int_bins"_a.none(), "The label of a histogram bin.");
  utils.def("guess_cont_cat_col", &guess_cont_cat_col, "data"_a.none() = nb::none(), "names_col"_a.none() = nb::none(),
            "Categorical and continuous column names.");
  utils.def("detect_mixed_types", &detect_mixed_types, "adataframe_or_series"_a,
            "Columns whose values mix element types.");
  // The caller's lists are changed, so pass copies if the originals are still needed.
  utils.def("ensure_mutual_exclusion", &ensure_mutual_exclusion, "new_list"_a, "other_lists"_a,
            "Remove the new names from the other lists, in place.");
  // The result holds positions, not frames, so the caller does the slicing. The seed may be None
  // but has no default, which makes every caller state its choice.
  utils.def("split_dataset", &split_dataset, "df"_a, "splits"_a, "random_seed"_a.none(),
            "Training, validation and testing row positions.");
  utils.def("calculate_histogram_bin_breakpoints", &calculate_histogram_bin_breakpoints, "base_dataset"_a,
            "comparison_dataset"_a, "feature_name"_a, "method"_a = "scott",
            "Common histogram edges of a feature in two datasets (Scott's or the Rice rule).");
  // def() returns the module and not the function, so the bound function is read back by name.
  // This line must therefore stay behind the def above; the same holds for
  // calculate_conditional_probs.
  common::py::hold_object(kHistogramBreakpointsKey, utils.attr("calculate_histogram_bin_breakpoints"));
  utils.def("calculate_conditionals_from_counter", &calculate_conditionals_from_counter, "target_counter"_a,
            "feature_counter"_a, "target_values"_a, "feature_values"_a,
            "Shares of target classes within each feature class.");
  utils.def("calculate_conditional_probs", &calculate_conditional_probs, "base_dataset"_a, "comparison_dataset"_a,
            "number_of_bins"_a = 10, "Per feature, the conditional target distributions of both datasets.");
  common::py::hold_object(kConditionalProbsKey, utils.attr("calculate_conditional_probs"));
  utils.def("feature_profile_from_values", &feature_profile_from_values, "afeature"_a, "feature_vals"_a, "atype"_a,
            "number_of_samples"_a, "condition"_a.none() = nb::none(),
            "The profile of one column (or of one group of its rows) from its values.");
  utils.def("assign_feature_kind", &assign_feature_kind, "value"_a, "stored_features"_a, "restricted"_a, "id_list"_a,
            "date_list"_a, "The kind lists after assigning `value` to one kind.");

  // The encoder is a Python class made at run time around pd_json_value, so it is attached as an
  // attribute and not bound with nb::class_.
  utils.attr("PdEncoder") = common::py::make_json_encoder(
      "PdEncoder", kUtils, "A JSON encoder that also writes pandas timestamps and the missing time.", &pd_json_value);
  // An entry can refer back to the cache that holds it. The type slots show the held references to
  // Python's cycle collector, without which such a ring would never be freed.
  nb::class_<Cache> cache(utils, "Cache", nb::type_slots(common::py::gc_slots<Cache>),
                          "A mapping of bounded size that forgets its least recently used entry.");
  // Keys and values may be None, as in a dict. keys() returns a KeysView over the cache itself, so
  // iterating it or testing membership goes through the cache's own __iter__ and __contains__.
  // items() and values() go to the inner mapping instead, past the cache's lookup methods.
  cache.def(nb::init<std::int64_t, nb::handle>(), "maxlen"_a = 32, "items"_a.none() = nb::none())
      .def_prop_ro("maxlen", &Cache::maxlen)
      .def_prop_ro("d", &Cache::d)
      .def("__getitem__", &Cache::get_item, "key"_a.none())
      .def("__setitem__", &Cache::set_item, "key"_a.none(), "value"_a.none())
      .def("__delitem__", &Cache::del_item, "key"_a.none())
      .def("__contains__", &Cache::contains, "key"_a.none())
      .def("__len__", &Cache::size)
      .def("__iter__", &Cache::iter)
      .def("__eq__", &Cache::equals, "other"_a.none())
      .def("__repr__", &Cache::repr)
      .def("get", &Cache::get, "key"_a.none(), "default"_a.none() = nb::none())
      .def("setdefault", &Cache::setdefault, "key"_a.none(), "default"_a.none() = nb::none())
      .def("pop", &Cache::pop, "key"_a.none(), "default"_a)
      .def("popitem", &Cache::popitem)
      .def("clear", &Cache::clear_entries)
      .def("update", &Cache::update, "other"_a.none() = nb::none(), "values"_a)
      .def("keys", [](nb::handle self) { return common::py::cached_module("collections.abc").attr("KeysView")(self); })
      // Pairs and values are read without refreshing, so that walking them never reorders the cache.
      .def("items", [](const Cache& c) { return c.d().attr("items")(); })
      .def("values", [](const Cache& c) { return c.d().attr("values")(); });
  // Python clears __hash__ by itself when __eq__ is part of a class as it is created. Here __eq__
  // is added to a finished type, so without this line a cache would still hash by identity while
  // comparing by content.
  cache.attr("__hash__") = nb::none();  // a mutable mapping, equal by its pairs
  set_public_module(cache, kUtils);
  // Registering makes isinstance(cache, MutableMapping) true without inheritance. It supplies none
  // of the mixin methods, so a mapping method that Python callers expect has to be bound above.
  common::py::cached_module("collections.abc").attr("MutableMapping").attr("register")(cache);

  // Token, generation and condition together form the key. A cache that is refilled can move on to
  // a new generation and leave its old entries unmatched: a selection stored under token 7 and
  // generation 1 is not found when asked for with generation 2.
  nb::class_<SelectionMemo> memo(utils, "SelectionMemo", nb::type_slots(common::py::gc_slots<SelectionMemo>),
                                 "The most recent row selections of the prediction caches of one kind, keyed by "
                                 "cache token, refill generation and condition.");
  // Since a token is never given out twice, entries left behind by a cache that is gone cannot be
  // taken for those of a later cache. Capacity bounds how many selections are remembered, 128 by
  // default.
  memo.def(nb::init<std::size_t>(), "capacity"_a = 128)
      .def("new_token", &SelectionMemo::new_token, "A token for a new cache, never given out again.")
      .def("get", &SelectionMemo::get, "token"_a, "generation"_a, "condition"_a, "The remembered selection, or None.")
      .def("put", &SelectionMemo::put, "token"_a, "generation"_a, "condition"_a, "selection"_a.none(),
           "Remember a selection.")
      .def("__len__", &SelectionMemo::size)
      .def("clear", &SelectionMemo::clear, "Forget every remembered selection.")
      .def_prop_ro("capacity", &SelectionMemo::capacity);
  set_public_module(memo, kUtils);
}

}  // namespace

// Runs the binders in order of dependence. bind_kinds needs the abstract_dataset submodule from
// bind_interfaces.
void bind_core_datasets(nb::module_& core) {
  nb::module_ datasets = def_submodule(core, "datasets");
  bind_interfaces(datasets);
  bind_kinds(datasets);
  bind_utils(datasets);
  // From here on the interfaces, enums, profile classes and utilities are in place and their held
  // objects stored, so the last three binders may use them. Moving one of these calls up takes
  // that away.
  core_datasets_pandas_bind::bind_core_datasets_pandas(datasets);
  core_datasets_domain_bind::bind_core_datasets_domain(datasets);
  core_datasets_builders_bind::bind_core_datasets_builders(datasets);
}

}  // namespace pellar::bindings::core_datasets_bind
