/*
 * Binds three pandas-backed dataset classes into Python: a recommender dataset, an embeddings
 * dataset and a time series dataset. Each one follows the same path: a submodule is made under
 * datasets.pandas, the class is created in it, its public module path is set, its constructor and
 * members are added, and it is registered under a key. The datasets.pandas module has to exist
 * beforehand, because this code looks it up and does not create it. The recommender's members come
 * from shared helpers, while the other two classes are described in full here.
 */
#include "bindings/nb_common.hpp"
#include "bindings/core/domain_datasets_binding.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/domain_pandas_datasets.hpp"

namespace pellar::bindings::core_datasets_domain_bind {

using namespace core::datasets::py;

namespace {

// The last part of each path repeats the submodule name passed to def_submodule below, so a
// renamed submodule needs its path changed with it.
constexpr const char* kRecommender = "pellar_navlet.core.datasets.pandas.base_pandas_recommender_dataset";
constexpr const char* kEmbeddings = "pellar_navlet.core.datasets.pandas.pandas_embeddings_dataset";
constexpr const char* kTimeseries = "pellar_navlet.core.datasets.pandas.timeseries_dataset";

}  // namespace

void bind_core_datasets_domain(nb::module_& datasets) {
  // The attribute lookup raises if datasets has no pandas member yet. bind_core_datasets_pandas
  // creates that submodule, so it has to run first on the same module object.
  nb::module_ pandas = nb::borrow<nb::module_>(datasets.attr("pandas"));

  nb::module_ recommender = def_submodule(pandas, "base_pandas_recommender_dataset");
  nb::class_<PandasRecommenderDataset> rec(recommender, "PandasRecommenderDataset",
                                           nb::type_slots(common::py::gc_slots<PandasRecommenderDataset>),
                                           "A recommender dataset over a pandas scores frame and item metadata frame.");
  set_public_module(rec, kRecommender);
  bind_recommender_construction(rec, true);
  bind_recommender_members(rec, "PandasRecommenderDataset");
  register_with(rec, kRecommenderDatasetKey);

  nb::module_ embeddings = def_submodule(pandas, "pandas_embeddings_dataset");
  nb::class_<PandasEmbeddingsDataset> emb(embeddings, "PandasEmbeddingsDataset",
                                          nb::type_slots(common::py::gc_slots<PandasEmbeddingsDataset>),
                                          "An embeddings dataset: an item column and one vector per row, in pandas.");
  set_public_module(emb, kEmbeddings);
  // The attribute _PandasEmbeddingsDataset__dataset_name is the form into which Python mangles
  // __dataset_name inside a class of this name. Because data is writable, items, number_of_items
  // and embedding_values read the frame held at the time of access; number_of_items is its row
  // count. The id is "dataset_" joined with the checksum.
  emb.def(nb::init<nb::handle, nb::handle, nb::handle>(), "embeddings"_a, "name"_a.none() = nb::none(),
          "item_col"_a = "item_id")
      .def_ro("_item_id", &PandasEmbeddingsDataset::item_id)
      .def_ro("_PandasEmbeddingsDataset__dataset_name", &PandasEmbeddingsDataset::dataset_name)
      .def_rw("data", &PandasEmbeddingsDataset::data)
      .def_prop_ro("backend", [](const PandasEmbeddingsDataset&) { return EmbeddingsDatasetBackend::PANDAS; })
      .def_prop_ro("checksum", &PandasEmbeddingsDataset::checksum)
      .def_prop_ro(
          "id", [](const PandasEmbeddingsDataset& d) { return core::datasets::prefixed_id("dataset_", d.checksum()); })
      .def_prop_ro("item_identifier", [](const PandasEmbeddingsDataset& d) { return d.item_id; })
      .def_prop_ro("name", [](const PandasEmbeddingsDataset& d) { return d.dataset_name; })
      .def_prop_ro("items", [](const PandasEmbeddingsDataset& d) -> nb::object { return d.data[d.item_id]; })
      .def_prop_ro("number_of_items", [](const PandasEmbeddingsDataset& d) { return nb::len(d.data); })
      .def_prop_ro("embedding_values", [](const PandasEmbeddingsDataset& d) { return d.data; })
      .def("embedding_values_for", &PandasEmbeddingsDataset::embedding_values_for, "item_id"_a.none());
  register_with(emb, kEmbeddingsDatasetKey);

  nb::module_ timeseries = def_submodule(pandas, "timeseries_dataset");
  nb::class_<PandasTimeSeriesDataset> ts(timeseries, "PandasTimeSeriesDataset",
                                         nb::type_slots(common::py::gc_slots<PandasTimeSeriesDataset>),
                                         "A univariate time series in pandas, indexed by time.");
  set_public_module(ts, kTimeseries);
  // Both data and name may be None but have no default, so a caller must pass them; the other
  // three can be left out. The underscored attributes and the public properties read the same
  // fields, and none of them can be assigned from Python.
  ts.def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(), "data"_a.none(), "name"_a.none(),
         "predictions"_a.none() = nb::none(), "dataset_id"_a.none() = nb::none(),
         "overall_checksum"_a.none() = nb::none())
      .def_ro("_data", &PandasTimeSeriesDataset::data)
      .def_ro("_name", &PandasTimeSeriesDataset::name)
      .def_ro("_predictions", &PandasTimeSeriesDataset::predictions)
      .def_ro("_id", &PandasTimeSeriesDataset::id)
      .def_ro("_overall_checksum", &PandasTimeSeriesDataset::overall_checksum)
      .def_prop_ro("data", [](const PandasTimeSeriesDataset& d) { return d.data; })
      .def_prop_ro("predictions", [](const PandasTimeSeriesDataset& d) { return d.predictions; })
      .def_prop_ro("overall_checksum", [](const PandasTimeSeriesDataset& d) { return d.overall_checksum; })
      .def_prop_ro("id", [](const PandasTimeSeriesDataset& d) { return d.id; })
      .def_prop_ro("name", [](const PandasTimeSeriesDataset& d) { return d.name; });
  register_with(ts, core::datasets::py::kTimeseriesDatasetKey);
}

}  // namespace pellar::bindings::core_datasets_domain_bind
