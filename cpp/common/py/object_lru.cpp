#include "common/py/object_lru.hpp"

#include <limits>

#include "common/py/import_cache.hpp"

namespace pellar::common::py {

ObjectKey::ObjectKey(nb::handle key)
    : key_(std::make_shared<const nb::object>(nb::borrow(key))), hash_(PyObject_Hash(key.ptr())) {
  if (hash_ == -1 && PyErr_Occurred() != nullptr) throw nb::python_error();
}

bool ObjectKey::operator==(const ObjectKey& other) const {
  if (hash_ != other.hash_) return false;
  const int equal = PyObject_RichCompareBool(key_->ptr(), other.key_->ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

std::size_t lru_capacity(std::int64_t maxlen) {
  return maxlen > 0 ? static_cast<std::size_t>(maxlen) : std::numeric_limits<std::size_t>::max();
}

nb::list lru_keys(const ObjectLru& cache) {
  nb::list keys;
  cache.for_each([&](const ObjectKey& key, const nb::object&) {
    keys.append(key.object());
    return 0;
  });
  return keys;
}

nb::list lru_values(const ObjectLru& cache) {
  nb::list values;
  cache.for_each([&](const ObjectKey&, const nb::object& value) {
    values.append(value);
    return 0;
  });
  return values;
}

nb::list lru_items(const ObjectLru& cache) {
  nb::list items;
  cache.for_each([&](const ObjectKey& key, const nb::object& value) {
    items.append(nb::make_tuple(key.object(), value));
    return 0;
  });
  return items;
}

nb::object lru_ordered_dict(const ObjectLru& cache) {
  return cached_module("collections").attr("OrderedDict")(lru_items(cache));
}

nb::object lru_key_iterator(nb::handle owner, const ObjectLru& cache) {
  // `map` over a snapshot of the keys, with a check before each key is handed out. The
  // owner travels beside the keys (an endless repeat of it), so the cache outlives the walk
  // through references that the garbage collector sees.
  const std::uint64_t version = cache.version();
  const ObjectLru* walked = &cache;
  nb::object check = nb::cpp_function([walked, version](nb::handle key, nb::handle) -> nb::object {
    if (walked->version() != version) {
      PyErr_SetString(PyExc_RuntimeError, "OrderedDict mutated during iteration");
      throw nb::python_error();
    }
    return nb::borrow(key);
  });
  nb::object owners = cached_module("itertools").attr("repeat")(owner);
  return cached_module("builtins").attr("map")(check, lru_keys(cache), owners);
}

void raise_key_error(nb::handle key) {
  // Wrapped in a tuple, as dict's own KeyError is: a None or tuple key stays the one argument.
  PyObject* arguments = PyTuple_Pack(1, key.ptr());
  if (arguments == nullptr) throw nb::python_error();
  PyErr_SetObject(PyExc_KeyError, arguments);
  Py_DECREF(arguments);
  throw nb::python_error();
}

int lru_traverse(const ObjectLru& cache, visitproc visit, void* arg) {
  return cache.for_each_unlocked([&](const ObjectKey& key, const nb::object& value) {
    Py_VISIT(key.object().ptr());
    Py_VISIT(value.ptr());
    return 0;
  });
}

}  // namespace pellar::common::py
