#include "common/py/native_signature.hpp"

#include "common/py/import_cache.hpp"

#include <string>

namespace pellar::common::py {

nb::object signature_of(nb::handle function) {
  nb::handle inspect = cached_module("inspect");
  nb::object signature = inspect.attr("signature")(function);
  if (!nb::hasattr(function, "__nb_signature__")) return signature;
  // A native function's parameters carry the C++ types nanobind declared them with; the
  // operations wrapped here show names, kinds and defaults alone, as Python operations do.
  nb::object empty = inspect.attr("Parameter").attr("empty");
  nb::list parameters;
  for (nb::handle parameter : signature.attr("parameters").attr("values")()) {
    parameters.append(parameter.attr("replace")(nb::arg("annotation") = empty));
  }
  return signature.attr("replace")(nb::arg("parameters") = parameters, nb::arg("return_annotation") = empty);
}

nb::object annotated_signature_of(nb::handle function) {
  nb::handle inspect = cached_module("inspect");
  nb::object signature = inspect.attr("signature")(function);
  nb::object empty = inspect.attr("Parameter").attr("empty");
  auto shown = [&](nb::handle annotation) -> nb::object {
    if (!nb::isinstance<nb::str>(annotation)) return nb::borrow(annotation);
    const std::string text = nb::cast<std::string>(annotation);
    return text == "object" || text == "object | None" ? empty : nb::borrow(annotation);
  };
  nb::list parameters;
  for (nb::handle parameter : signature.attr("parameters").attr("values")()) {
    parameters.append(parameter.attr("replace")(nb::arg("annotation") = shown(parameter.attr("annotation"))));
  }
  return signature.attr("replace")(nb::arg("parameters") = parameters,
                                   nb::arg("return_annotation") = shown(signature.attr("return_annotation")));
}

}  // namespace pellar::common::py
