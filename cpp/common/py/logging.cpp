#include "common/py/logging.hpp"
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

void configure_engine_logging() {
  nb::module_ logging = common::py::cached_module("logging");
  logging.attr("basicConfig")(nb::arg("level") = logging.attr("INFO"));
}

}  // namespace pellar::common::py
