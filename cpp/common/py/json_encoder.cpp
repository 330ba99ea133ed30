#include "common/py/json_encoder.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::common::py {

nb::object make_json_encoder(const char* name, const char* module, const char* doc, JsonValueWriter writer) {
  nb::handle base = cached_module("json").attr("JSONEncoder");
  nb::dict members;
  members["__module__"] = module;
  members["__doc__"] = doc;
  members["default"] = nb::cpp_function(
      [writer](nb::handle self, nb::handle o) -> nb::object {
        nb::object value = writer(o);
        if (value.is_valid()) return value;
        return cached_module("json").attr("JSONEncoder").attr("default")(self, o);
      },
      nb::is_method(), nb::name("default"), nb::arg("o").none());
  return cached_module("builtins").attr("type")(name, nb::make_tuple(base), members);
}

}  // namespace pellar::common::py
