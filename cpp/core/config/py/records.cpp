#include "core/config/py/records.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::core::config::py {

using namespace nb::literals;

nb::object make_record_type(const char* name, const std::vector<RecordField>& fields, nb::dict members,
                            const char* module, const char* doc, RecordOptions options) {
  nb::module_ dataclasses = common::py::cached_module("dataclasses");
  nb::list specs;
  for (const RecordField& field : fields) {
    if (field.list_factory) {
      nb::object builtins_list = common::py::cached_module("builtins").attr("list");
      specs.append(nb::make_tuple(field.name, field.annotation, dataclasses.attr("field")("default_factory"_a = builtins_list)));
    } else if (field.default_value.is_valid()) {
      specs.append(nb::make_tuple(field.name, field.annotation, field.default_value));
    } else {
      specs.append(nb::make_tuple(field.name, field.annotation));
    }
  }
  members["__doc__"] = doc;
  members["__module__"] = module;
  nb::object cls = dataclasses.attr("make_dataclass")(name, specs, "namespace"_a = members, "frozen"_a = options.frozen,
                                                     "eq"_a = options.eq);
  nb::setattr(cls, "__module__", nb::str(module));
  return cls;
}

void add_method(nb::handle cls, const char* name, nb::object function) { nb::setattr(cls, name, function); }

}  // namespace pellar::core::config::py
