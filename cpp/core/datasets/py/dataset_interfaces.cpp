/*
 * Builds abstract Python classes from specs, checks objects against held interfaces, and splits
 * feature names into an assigned kind and its complement. The class builder fills a namespace with
 * placeholders that raise when called, while the two predicates look their class up by key at each
 * call. The feature split shares no state with either and validates names before it changes the
 * caller's lists.
 */
#include "core/datasets/py/dataset_interfaces.hpp"
#include "common/py/checked_objects.hpp"

#include "common/py/import_cache.hpp"
#include "common/errors.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::core::datasets::py {

namespace {

bool is_instance_of_held(nb::handle value, const char* key) {
  // The result is 1, 0 or -1; -1 means a Python exception is already set, which must be rethrown
  // rather than read as "no".
  const int answer = PyObject_IsInstance(value.ptr(), common::py::held_object(key).ptr());
  if (answer < 0) throw nb::python_error();
  return answer == 1;
}

}  // namespace

bool is_bias_dataset(nb::handle dataset) { return is_instance_of_held(dataset, kBiasDatasetKey); }

bool is_dataset(nb::handle dataset) { return is_instance_of_held(dataset, kAbstractDatasetKey); }

using namespace nb::literals;

nb::object AbstractMember::call(nb::args, nb::kwargs) const { throw common::NotSupported(name_ + " is abstract"); }

nb::object make_interface(const InterfaceSpec& spec, nb::tuple bases, const char* module) {
  nb::module_ builtins = common::py::cached_module("builtins");
  nb::object property = builtins.attr("property");
  nb::dict members = common::py::new_dict();
  members["__module__"] = module;
  if (spec.doc != nullptr) members["__doc__"] = spec.doc;
  for (const char* name : spec.properties) {
    nb::object getter = nb::cast(AbstractMember(name));
    // A property counts as abstract when one of its accessors does, so the placeholders carry the
    // mark through.
    members[name] = spec.is_writable(name) ? property(getter, nb::cast(AbstractMember(name))) : property(getter);
  }
  for (const char* name : spec.operations) members[name] = nb::cast(AbstractMember(name));
  // new_class runs this callback on the namespace before the metaclass creates the class, so
  // ABCMeta sees the abstract members when it collects them.
  nb::object fill = nb::cpp_function([members](nb::dict ns) { ns.update(members); });
  nb::dict keywords = common::py::new_dict();
  keywords["metaclass"] = common::py::cached_module("abc").attr("ABCMeta");
  return common::py::cached_module("types").attr("new_class")(spec.name, bases, keywords, fill);
}

// With stored [a, b, c, d], restricted [t], value [b, t] and ids [a, b], the result is ([b], [c,
// d]) and ids becomes [a].
nb::tuple assign_feature_kind(nb::handle value, nb::handle stored_features, nb::handle restricted, nb::list id_list,
                              nb::list date_list) {
  nb::module_ builtins = common::py::cached_module("builtins");
  nb::object set = builtins.attr("set");
  nb::object names = set(value);
  nb::object known = set(stored_features);
  known.attr("update")(restricted);
  nb::object unknown = names.attr("difference")(known);
  if (nb::len(unknown) > 0) {
    // Names are written as texts in quotes, whatever their type (NumPy texts included).
    std::string names = "{";
    for (nb::handle name : unknown) {
      if (names.size() > 1) names += ", ";
      names += "'" + nb::cast<std::string>(common::py::to_str(name)) + "'";
    }
    throw common::InvalidArgument("Feature(s) " + names + "} not in dataset features.");
  }
  names = names.attr("difference")(set(restricted));
  nb::list assigned = nb::list(names);
  nb::list complementary = common::py::new_list();
  nb::object excluded = set(id_list);
  excluded.attr("update")(date_list);
  excluded.attr("update")(names);
  for (nb::handle name : stored_features) {
    if (!common::py::sequence_contains(excluded, name)) {
      // Adding the name makes a repeated stored feature appear only once in the complement, in
      // stored order.
      excluded.attr("add")(name);
      complementary.append(name);
    }
  }
  for (nb::list other : {id_list, date_list}) {
    for (nb::handle name : assigned) {
      if (common::py::sequence_contains(other, name)) other.attr("remove")(name);
    }
  }
  return common::py::tuple_of(assigned, complementary);
}

}  // namespace pellar::core::datasets::py
