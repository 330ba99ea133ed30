#include "common/py/json_encoder.hpp"

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/keyword_checked.hpp"

namespace pellar::common::py {

nb::object make_json_encoder(const char* name, const char* module, const char* doc, JsonValueWriter writer) {
  nb::handle base = cached_module("json").attr("JSONEncoder");
  nb::dict members;
  members["__module__"] = module;
  members["__doc__"] = doc;
  // Bound through Python's own instance methods: nanobind's binding of its methods to an
  // instance makes the bound method without looking whether it came. The function inside is
  // made to name a misspelt keyword here, since a walk of the class's members sees the
  // instance method, not the function it holds.
  nb::object writer_function = keyword_checked(nb::cpp_function(
      [writer](nb::handle self, nb::handle o) -> nb::object {
        nb::object value = writer(o);
        if (value.is_valid()) return value;
        return cached_module("json").attr(named("JSONEncoder")).attr(named("default"))(self, o);
      },
      nb::name("default"), nb::arg("self"), nb::arg("o").none()));
  members["default"] = nb::steal(PyInstanceMethod_New(writer_function.ptr()));
  if (!members["default"].is_valid()) throw nb::python_error();
  return cached_module("builtins").attr("type")(name, nb::make_tuple(base), members);
}

}  // namespace pellar::common::py
