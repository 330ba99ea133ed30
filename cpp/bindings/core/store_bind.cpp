/*
 * Publishes the attribute store that snapshots carry. Reading, writing and deleting attributes on
 * the Python object go to the native store's read, write and remove, so stored items are used like
 * plain attributes. Pickling goes through `__getstate__` and `__setstate__`, the latter building a
 * fresh store before it restores the content.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/store/py/store.hpp"

namespace pellar::bindings::core_store_bind {

void bind_core_store(nb::module_& core) {
  using core::store::py::Store;
  nb::module_ store = def_submodule(core, "store");
  core::store::py::keep_store_module(store);
  // A frozenset, so code that imports these names cannot alter the shared set.
  store.attr("NO_PICKLE_ITEMS") =
      common::py::cached_module("builtins").attr("frozenset")(nb::make_tuple("model", "dataset", "repaired_datasets"));

  nb::class_<Store> cls(store, "Store", nb::type_slots(common::py::gc_slots<Store>),
                        "A very basic store implementation");
  // Python calls `__getattr__` only after normal lookup has failed, so members bound here, such as
  // `get` or `_db`, win over stored items of the same name. `__setattr__` has no such filter: each
  // assignment reaches write.
  cls.def(nb::init<nb::object>(), "parent_store"_a.none() = nb::none())
      .def(
          "__getattr__", [](nb::handle self, nb::str name) { return nb::inst_ptr<Store>(self)->read(self, name); },
          "name"_a, "Get an attribute from the data store or this store if the name matches")
      .def("__setattr__", &Store::write, "name"_a, "value"_a.none(), "Store an attribute in the data store")
      .def("__delattr__", &Store::remove, "name"_a, "Remove an item from the store")
      .def(
          "get",
          [](nb::handle self, nb::str name, nb::object default_value) {
            return nb::inst_ptr<Store>(self)->get(self, name, default_value);
          },
          "name"_a, "default"_a.none() = nb::none(),
          "Get a value from the store, if not present, then the default value is returned")
      .def(
          "set_default",
          [](nb::handle self, nb::str field, nb::object default_value) {
            nb::inst_ptr<Store>(self)->set_default(self, field, default_value);
          },
          "field"_a, "default_value"_a.none(), "Set default value for a given field if not present")
      .def("set_pipeline", &Store::set_pipeline, "pipeline"_a, "Associate a pipeline with this store by name")
      .def_prop_ro("_db", &Store::db)
      .def_prop_ro("_parent_store", &Store::parent_store)
      .def_prop_ro("_pipeline_name", &Store::pipeline_name)
      .def("__getstate__", &Store::state, "Get the store's content for pickling to the db")
      .def(
          "__setstate__",
          [](Store& store, nb::dict state) {
            // Unpickling skips `__init__`, so the storage holds no Store yet; one has to be
            // constructed, without a parent, before restore may touch it.
            new (&store) Store(nb::none());
            store.restore(state);
          },
          "state"_a, "Restore the store's state from the db");
  set_public_module(cls, "pellar_navlet.core.store");
}

}  // namespace pellar::bindings::core_store_bind
