#include "common/py/logging.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/typed_attributes.hpp"

namespace pellar::common::py {

nb::object Logger::object() const {
  return cached_module("logging").attr(named("getLogger"))(nb::str(name_.c_str(), name_.size()));
}

bool Logger::enabled_for(int level) const { return nb::cast<bool>(object().attr(named("isEnabledFor"))(level)); }

void Logger::log(int level, std::string_view message) const {
  nb::object logger = object();
  if (!nb::cast<bool>(logger.attr(named("isEnabledFor"))(level))) return;
  // "%s" keeps a message that holds % signs from being formatted.
  logger.attr(named("log"))(level, "%s", nb::str(message.data(), message.size()));
}

bool logger_enabled_for(nb::handle logger, int level) {
  nb::handle logging = cached_module("logging");
  nb::handle type = logger.type();
  if (!type.is(nb::getattr(logging, named("Logger"))) && !type.is(nb::getattr(logging, named("RootLogger")))) {
    return nb::cast<bool>(logger.attr(named("isEnabledFor"))(level));
  }
  if (common::py::truth(nb::getattr(logger, named("disabled"), nb::bool_(false)))) return false;
  nb::object cache = nb::getattr(logger, named("_cache"), nb::none());
  nb::int_ key(level);
  if (PyDict_Check(cache.ptr())) {
    PyObject* known = PyDict_GetItemWithError(cache.ptr(), key.ptr());  // borrowed
    if (known != nullptr) return common::py::truth(known);
    if (PyErr_Occurred()) throw nb::python_error();
  }
  // Manager.disable is a property over `_disable`.
  nb::object manager = nb::getattr(logger, named("manager"));
  nb::object disable = nb::getattr(manager, named("_disable"), nb::none());
  if (disable.is_none()) disable = nb::getattr(manager, named("disable"));
  if (attribute_value<long>(manager, "disable", disable, "an integer (a logging level)") >= level) return false;
  // getEffectiveLevel(): the first level set up the chain of parents, else NOTSET (0).
  long effective = 0;
  for (nb::object at = nb::borrow(logger); !at.is_none(); at = nb::getattr(at, named("parent"), nb::none())) {
    const long own =
        attribute_value<long>(at, "level", nb::getattr(at, named("level")), "an integer (a logging level)");
    if (own != 0) {
      effective = own;
      break;
    }
  }
  return level >= effective;
}

void configure_engine_logging() {
  nb::module_ logging = common::py::cached_module("logging");
  logging.attr(named("basicConfig"))(nb::arg("level") = logging.attr("INFO"));
}

}  // namespace pellar::common::py
