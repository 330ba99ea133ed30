#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// A method whose documentation text is exactly its own (a bound native function's text
// starts with its signature): a descriptor over the native function that binds to the
// instance it is read from and answers `__doc__` and `__name__` itself.
struct DocumentedMethod {
  nb::object function;
  std::string name;
  std::string doc;

  /// The descriptor itself when read from the class, else a method bound to `instance`.
  static nb::object get(nb::handle self, nb::handle instance, nb::handle owner);
  nb::object call(nb::args args, nb::kwargs kwargs) const;
  /// `__name__`; any other missing attribute raises AttributeError.
  nb::object getattr(nb::str attribute) const;
};

}  // namespace pellar::core::pipelines::py
