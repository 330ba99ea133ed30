/*
 * Resolves attribute-style names on a store, edits its entries, and gives Python what it needs to
 * pickle the store and collect reference cycles. Python's generic lookup covers a store's own
 * members; on a miss, read tries the pipeline alias, the entries and then the parents. get and
 * holds run both stages, while read by itself skips the first for the store it starts at. Writes
 * and removals touch this store alone, so an entry shadows a parent's without changing it.
 */
#include "core/store/py/store.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"

#include <utility>

namespace pellar::core::store::py {
namespace {

constexpr const char* kStoreModuleKey = "store.module";

[[noreturn]] void missing_name(nb::handle name) {
  PyErr_SetObject(PyExc_AttributeError, name.ptr());
  throw nb::python_error();
}

}  // namespace

nb::object Store::read(nb::handle self, nb::str name) const {
  // Walks the chain iteratively: each store's members first, then its alias and entries.
  nb::handle current = self;
  const Store* store = this;
  while (true) {
    if (!store->pipeline_name_.is_none() && store->pipeline_name_.equal(name)) {
      // The answer is the store whose alias matched, which can be a parent of the one that was
      // asked.
      return nb::borrow(current);
    }
    if (store->db_.contains(name)) return store->db_[name];
    if (store->parent_store_.is_none()) missing_name(name);
    current = store->parent_store_;
    // A parent of another type ends the walk: its own attribute lookup decides, and its error
    // reaches the caller unchanged.
    if (!nb::isinstance<Store>(current)) return nb::getattr(current, name);
    if (PyObject* member = PyObject_GenericGetAttr(current.ptr(), name.ptr())) return nb::steal(member);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    // The failed lookup leaves a Python error set, which has to be cleared before the next Python
    // call.
    PyErr_Clear();
    store = nb::inst_ptr<Store>(current);
  }
}

bool Store::holds(nb::handle self, nb::str name) const {
  if (PyObject* member = PyObject_GenericGetAttr(self.ptr(), name.ptr())) {
    Py_DECREF(member);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
  PyErr_Clear();
  try {
    read(self, name);
    return true;
  } catch (nb::python_error& error) {
    if (error.matches(PyExc_AttributeError)) return false;
    throw;
  }
}

void Store::write(nb::str name, nb::object value) {
  if (nb::cast<std::string>(name) == "_pipeline_name") {
    // The alias has a field of its own, so writing this name adds no entry to db_.
    pipeline_name_ = std::move(value);
    return;
  }
  db_[name] = value;
}

void Store::remove(nb::str name) {
  if (!db_.contains(name)) missing_name(name);
  nb::del(db_[name]);
}

nb::object Store::get(nb::handle self, nb::str name, nb::object default_value) const {
  if (PyObject* member = PyObject_GenericGetAttr(self.ptr(), name.ptr())) return nb::steal(member);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
  PyErr_Clear();
  try {
    return read(self, name);
  } catch (nb::python_error& error) {
    if (error.matches(PyExc_AttributeError)) return default_value;
    throw;
  }
}

void Store::set_default(nb::handle self, nb::str field, nb::object default_value) {
  // A value found anywhere in the parent chain counts as held, so the default is then not written
  // here.
  if (!holds(self, field)) write(field, std::move(default_value));
}

void Store::set_pipeline(nb::handle pipeline) { pipeline_name_ = pipeline.attr("name").attr("lower")(); }

void keep_store_module(nb::handle module) { common::py::hold_object(kStoreModuleKey, module); }

nb::object new_store(nb::object parent_store) { return nb::type<Store>()(std::move(parent_store)); }

nb::dict Store::state() const {
  // Read at each call: the module's set is the one a user may replace.
  nb::object excluded = common::py::held_object(kStoreModuleKey).attr("NO_PICKLE_ITEMS");
  nb::dict kept;
  for (auto [name, value] : db_) {
    if (!nb::cast<bool>(excluded.attr("__contains__")(name))) kept[name] = value;
  }
  nb::dict state;
  state["_db"] = kept;
  state["_pipeline_name"] = pipeline_name_;
  state["_parent_store"] = parent_store_;
  return state;
}

void Store::restore(nb::dict state) {
  // A key absent from the state leaves its field as it was. The dict is taken by reference, not
  // copied.
  if (state.contains("_db")) db_ = nb::borrow<nb::dict>(state["_db"]);
  if (state.contains("_pipeline_name")) pipeline_name_ = state["_pipeline_name"];
  if (state.contains("_parent_store")) parent_store_ = state["_parent_store"];
}

int Store::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, db_, parent_store_, pipeline_name_);
}

void Store::clear() {
  // Fresh empty values, not null handles, keep the fields usable if a method runs after the
  // collector has cleared the store.
  db_ = nb::dict();
  parent_store_ = nb::none();
  pipeline_name_ = nb::none();
}

}  // namespace pellar::core::store::py
