/*
 * Binds a tree to the Python logger named after its runtime type, then answers level checks and
 * emits debug records by calling that logger's own methods.
 */
#include "core/algorithms/py/tree_logger.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::algorithms::py {

namespace {
constexpr int kDebug = 10;
}  // namespace

void TreeLogger::attach_logger(nb::handle self) {
  logger = common::py::cached_module("logging").attr("getLogger")(nb::handle(Py_TYPE(self.ptr())).attr("__name__"));
}

bool TreeLogger::debug_enabled() const {
  // False until attach_logger has run, since the logger starts as an invalid object.
  return logger.is_valid() && common::py::truth(logger.attr("isEnabledFor")(kDebug));
}

void TreeLogger::debug(const std::string& message) const {
  // The text is passed as an argument of "%s", so a percent sign in it is not read as a format.
  logger.attr("debug")("%s", nb::str(message.data(), message.size()));
}

}  // namespace pellar::core::algorithms::py
