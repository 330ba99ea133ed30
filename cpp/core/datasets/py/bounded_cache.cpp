#include "core/datasets/py/bounded_cache.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::object entries(nb::handle self) { return self.attr("d"); }

void cache_init(nb::handle self, nb::object maxlen, nb::object items) {
  nb::setattr(self, "_maxlen", maxlen);
  nb::setattr(self, "d", nb::module_::import_("collections").attr("OrderedDict")());
  if (!items.is_none() && PyObject_IsTrue(items.ptr()) == 1) {
    for (nb::handle item : items) {
      nb::object pair = nb::borrow(item);
      nb::list parts = nb::list(pair);
      if (parts.size() != 2) {
        throw nb::value_error(parts.size() < 2 ? "not enough values to unpack (expected 2)"
                                               : "too many values to unpack (expected 2)");
      }
      self.attr("__setitem__")(parts[0], parts[1]);
    }
  }
}

nb::object cache_getitem(nb::handle self, nb::handle key) {
  nb::object d = entries(self);
  d.attr("move_to_end")(key);
  return d[key];
}

void cache_setitem(nb::handle self, nb::handle key, nb::handle value) {
  nb::object d = entries(self);
  if (PySequence_Contains(d.ptr(), key.ptr()) == 1) {
    d.attr("move_to_end")(key);
  } else {
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object count = nb::int_(nb::len(d));
    if (count.equal(self.attr("maxlen"))) d.attr("popitem")("last"_a = false);
  }
  d[key] = value;
}

void cache_delitem(nb::handle self, nb::handle key) { nb::del(entries(self)[key]); }

nb::object cache_iter(nb::handle self) { return nb::iter(entries(self)); }

std::size_t cache_len(nb::handle self) { return nb::len(entries(self)); }

// Pairs and values are read without refreshing, so that walking them never reorders the cache.
nb::object cache_items(nb::handle self) { return entries(self).attr("items")(); }

nb::object cache_values(nb::handle self) { return entries(self).attr("values")(); }

nb::object cache_maxlen(nb::handle self) { return self.attr("_maxlen"); }

nb::object cache_repr(nb::handle self) {
  return nb::str("Cache(maxlen={}, items={})").format(self.attr("_maxlen"), nb::list(entries(self).attr("items")()));
}

}  // namespace

nb::object make_cache_class(const char* module) {
  nb::dict members;
  members["__module__"] = module;
  members["__doc__"] = "A mapping of bounded size that forgets its least recently used entry.";
  members["__slots__"] = nb::make_tuple("_maxlen", "d");
  members["__init__"] = nb::cpp_function(&cache_init, nb::is_method(), nb::name("__init__"),
                                         nb::arg("maxlen") = 32, nb::arg("items").none() = nb::none());
  members["__getitem__"] = nb::cpp_function(&cache_getitem, nb::is_method(), nb::name("__getitem__"));
  members["__setitem__"] = nb::cpp_function(&cache_setitem, nb::is_method(), nb::name("__setitem__"));
  members["__delitem__"] = nb::cpp_function(&cache_delitem, nb::is_method(), nb::name("__delitem__"));
  members["__iter__"] = nb::cpp_function(&cache_iter, nb::is_method(), nb::name("__iter__"));
  members["__len__"] = nb::cpp_function(&cache_len, nb::is_method(), nb::name("__len__"));
  members["items"] = nb::cpp_function(&cache_items, nb::is_method(), nb::name("items"));
  members["values"] = nb::cpp_function(&cache_values, nb::is_method(), nb::name("values"));
  members["__repr__"] = nb::cpp_function(&cache_repr, nb::is_method(), nb::name("__repr__"));
  members["maxlen"] = nb::module_::import_("builtins")
                          .attr("property")(nb::cpp_function(&cache_maxlen, nb::is_method(), nb::name("maxlen")));
  nb::object base = nb::module_::import_("collections.abc").attr("MutableMapping");
  nb::object cls = nb::module_::import_("abc").attr("ABCMeta")("Cache", nb::make_tuple(base), members);
  return cls;
}

}  // namespace pellar::core::datasets::py
