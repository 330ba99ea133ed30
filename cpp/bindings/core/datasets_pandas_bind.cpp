#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/datasets/py/pandas_dataset_classes.hpp"

namespace pellar::bindings {

using namespace core::datasets::py;

namespace {

constexpr const char* kBase = "pellar_navlet.core.datasets.pandas.base_pandas_dataset";

// The classes of these modules are made on first access (they need pandas).
void lazy_classes(nb::module_& module) {
  nb::object self = module;
  module.def(
      "__getattr__", [self](nb::handle name) { return pandas_dataset_attribute(self, name); }, "name"_a);
}

}  // namespace

void bind_core_datasets_pandas(nb::module_& datasets) {
  nb::module_ pandas = def_submodule(datasets, "pandas");
  nb::module_ base = def_submodule(pandas, "base_pandas_dataset");
  base.attr("__doc__") = "The pandas implementation of the dataset interface and its condition language.";
  base.def("query_eval", &query_eval, "df"_a, "aquery"_a.none(),
           "The row mask of a condition (clauses joined by \"and\") over a frame, as a NumPy bool array.");
  base.def("_clear_memos", &clear_memos,
           "Forget the remembered results of the pandas datasets and their prediction caches.");
  nb::class_<ColumnStore> store(base, "_ColumnStore", nb::type_slots(common::py::gc_slots<ColumnStore>),
                                "The native views of a dataset's columns.");
  store.def(nb::init<>()).def("__len__", &ColumnStore::size);
  set_public_module(store, kBase);
  lazy_classes(base);
  nb::module_ simple = def_submodule(pandas, "simple_pandas_dataset");
  simple.attr("__doc__") = "The plain pandas dataset and its prediction cache.";
  lazy_classes(simple);
  nb::module_ bias = def_submodule(pandas, "bias_pandas_dataset");
  bias.attr("__doc__") = "The pandas dataset with a protected attribute and its prediction cache.";
  lazy_classes(bias);
}

}  // namespace pellar::bindings
