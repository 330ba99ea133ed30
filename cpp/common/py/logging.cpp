#include "common/py/logging.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::common::py {

nb::object Logger::object() const {
  return cached_module("logging").attr("getLogger")(nb::str(name_.c_str(), name_.size()));
}

bool Logger::enabled_for(int level) const { return nb::cast<bool>(object().attr("isEnabledFor")(level)); }

void Logger::log(int level, std::string_view message) const {
  nb::object logger = object();
  if (!nb::cast<bool>(logger.attr("isEnabledFor")(level))) return;
  // "%s" keeps a message that holds % signs from being formatted.
  logger.attr("log")(level, "%s", nb::str(message.data(), message.size()));
}

namespace {

// An attribute of `object`, or `fallback` where it has none. nanobind's form of this with a C
// text for the name makes the name's Python text inside a call that may not throw, so that
// running out of memory there ends the process; made here, that failure is an error.
nb::object attribute_or(nb::handle object, const char* name, nb::handle fallback) {
  return nb::getattr(object, nb::str(name), fallback);
}

}  // namespace

bool logger_enabled_for(nb::handle logger, int level) {
  nb::handle logging = cached_module("logging");
  nb::handle type = logger.type();
  if (!type.is(nb::getattr(logging, "Logger")) && !type.is(nb::getattr(logging, "RootLogger"))) {
    return nb::cast<bool>(logger.attr("isEnabledFor")(level));
  }
  if (common::py::truth(attribute_or(logger, "disabled", nb::bool_(false)))) return false;
  nb::object cache = attribute_or(logger, "_cache", nb::none());
  nb::int_ key(level);
  if (PyDict_Check(cache.ptr())) {
    PyObject* known = PyDict_GetItemWithError(cache.ptr(), key.ptr());  // borrowed
    if (known != nullptr) return common::py::truth(known);
    if (PyErr_Occurred()) throw nb::python_error();
  }
  // Manager.disable is a property over `_disable`.
  nb::object manager = nb::getattr(logger, "manager");
  nb::object disable = attribute_or(manager, "_disable", nb::none());
  if (disable.is_none()) disable = nb::getattr(manager, "disable");
  if (nb::cast<long>(disable) >= level) return false;
  // getEffectiveLevel(): the first level set up the chain of parents, else NOTSET (0).
  long effective = 0;
  for (nb::object at = nb::borrow(logger); !at.is_none(); at = attribute_or(at, "parent", nb::none())) {
    const long own = nb::cast<long>(nb::getattr(at, "level"));
    if (own != 0) {
      effective = own;
      break;
    }
  }
  return level >= effective;
}

void configure_engine_logging() {
  nb::module_ logging = common::py::cached_module("logging");
  logging.attr("basicConfig")(nb::arg("level") = logging.attr("INFO"));
}

}  // namespace pellar::common::py
