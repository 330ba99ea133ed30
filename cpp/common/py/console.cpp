#include "common/py/console.hpp"
#include "common/py/import_cache.hpp"

#include <string>

namespace pellar::common::py {

void output(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  cached_module("sys").attr("stdout").attr("write")(nb::str(line.data(), line.size()));
}

void output_object(nb::handle text) {
  if (!nb::isinstance<nb::str>(text)) {
    throw nb::type_error("output() takes text only");
  }
  nb::object line = nb::steal(PyUnicode_Concat(text.ptr(), nb::str("\n").ptr()));
  if (!line.is_valid()) throw nb::python_error();
  cached_module("sys").attr("stdout").attr("write")(line);
}

}  // namespace pellar::common::py
