/*
 * Sorts the values with Python's own comparison, and falls back to sorting groups of them
 * separately when that raises a TypeError. Other exceptions reach the caller.
 */
#include "common/py/value_order.hpp"

#include <map>
#include <string>

#include "common/py/checked_objects.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::common::py {

namespace {

// Python's `sorted(values)` into `out`; false, and `out` untouched, where two values cannot be
// compared.
bool sorted_into(nb::handle values, nb::list& out) {
  nb::list list = nb::steal<nb::list>(PySequence_List(values.ptr()));
  if (!list.is_valid()) throw nb::python_error();
  if (PyList_Sort(list.ptr()) == 0) {
    out = std::move(list);
    return true;
  }
  // Takes the pending exception out of the interpreter, so that the fallback can go on calling
  // Python.
  nb::python_error error;
  if (!error.matches(PyExc_TypeError)) throw error;
  return false;
}

}  // namespace

nb::list ascending_values(nb::handle values) {
  nb::list whole;
  if (sorted_into(values, whole)) return whole;
  nb::handle real = cached_module("numbers").attr("Real");
  std::map<std::string, nb::list> groups;
  for (nb::handle value : values) {
    std::string key = "0";
    if (nb::isinstance<nb::str>(value)) {
      key = "1";
    } else if (!nb::isinstance(value, real)) {
      key = "2" + std::string(nb::type_name(value.type()).c_str());
    }
    // The map's key order is the group order: 3, "a" and None fall under "0", "1" and "2" plus the
    // type's name.
    auto [group, added] = groups.try_emplace(key);
    if (added) group->second = new_list();
    group->second.append(value);
  }
  nb::list ordered = new_list();
  for (auto& [key, group] : groups) {
    // Stays the unsorted group if its values do not compare, since sorted_into then leaves kept
    // alone.
    nb::list kept = group;
    sorted_into(group, kept);
    for (nb::handle value : kept) ordered.append(value);
  }
  return ordered;
}

}  // namespace pellar::common::py
