#include "core/datasets/py/bounded_cache.hpp"

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

bool is_mapping(nb::handle value) {
  return nb::isinstance(value, common::py::cached_module("collections.abc").attr("Mapping"));
}

}  // namespace

Cache::Cache(std::int64_t maxlen, nb::handle items)
    : maxlen_(maxlen), d_(common::py::cached_module("collections").attr("OrderedDict")()) {
  if (items.is_none() || !common::py::truth(items)) return;
  for (nb::handle item : items) {
    nb::list pair = common::py::as_list(item);
    if (pair.size() != 2) {
      throw nb::value_error(pair.size() < 2 ? "not enough values to unpack (expected 2)"
                                            : "too many values to unpack (expected 2)");
    }
    set_item(pair[0], pair[1]);
  }
}

nb::object Cache::get_item(nb::handle key) {
  d_.attr("move_to_end")(key);
  return d_[key];
}

void Cache::set_item(nb::handle key, nb::handle value) {
  const int present = PySequence_Contains(d_.ptr(), key.ptr());
  if (present < 0) throw nb::python_error();
  if (present == 1) {
    d_.attr("move_to_end")(key);
  } else if (static_cast<std::int64_t>(nb::len(d_)) == maxlen_) {
    d_.attr("popitem")("last"_a = false);
  }
  d_[key] = value;
}

void Cache::del_item(nb::handle key) { nb::del(d_[key]); }

nb::object Cache::find(nb::handle key) {
  const int present = PySequence_Contains(d_.ptr(), key.ptr());
  if (present < 0) throw nb::python_error();
  if (present == 0) return nb::object();
  return get_item(key);
}

nb::object Cache::get(nb::handle key, nb::handle fallback) {
  nb::object value = find(key);
  return value.is_valid() ? value : nb::borrow(fallback);
}

nb::object Cache::setdefault(nb::handle key, nb::handle fallback) {
  nb::object value = find(key);
  if (value.is_valid()) return value;
  set_item(key, fallback);
  return nb::borrow(fallback);
}

nb::object Cache::pop(nb::handle key, nb::args fallback) {
  if (fallback.size() > 1) throw nb::type_error("pop expected at most 2 arguments");
  nb::object value = find(key);
  if (!value.is_valid()) {
    if (fallback.size() == 1) return fallback[0];
    get_item(key);  // raises the mapping's own KeyError
  }
  del_item(key);
  return value;
}

nb::tuple Cache::popitem() {
  if (nb::len(d_) == 0) throw nb::key_error();
  nb::object key = nb::iter(d_).attr("__next__")();
  nb::object value = get_item(key);
  del_item(key);
  return nb::make_tuple(key, value);
}

void Cache::clear_entries() {
  while (nb::len(d_) > 0) popitem();
}

void Cache::update(nb::handle other, nb::kwargs values) {
  if (other.is_valid() && !other.is_none()) {
    if (is_mapping(other)) {
      for (nb::handle key : other) set_item(key, other[key]);
    } else if (nb::hasattr(other, "keys")) {
      for (nb::handle key : other.attr("keys")()) set_item(key, other[key]);
    } else {
      for (nb::handle item : other) {
        nb::list pair = common::py::as_list(item);
        set_item(pair[0], pair[1]);
      }
    }
  }
  for (auto [key, value] : values) set_item(key, value);
}

nb::object Cache::equals(nb::handle other) const {
  if (!is_mapping(other)) return nb::borrow(Py_NotImplemented);
  nb::handle dict = common::py::cached_module("builtins").attr("dict");
  return nb::bool_(dict(d_.attr("items")()).equal(dict(other.attr("items")())));
}

nb::str Cache::repr() const {
  return nb::str("Cache(maxlen={}, items={})").format(maxlen_, common::py::as_list(d_.attr("items")()));
}

int Cache::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, d_); }

void Cache::clear() { d_ = nb::object(); }

}  // namespace pellar::core::datasets::py
