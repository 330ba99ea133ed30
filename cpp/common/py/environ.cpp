#include "common/py/environ.hpp"
#include "common/py/import_cache.hpp"

#include "common/py/nb.hpp"

namespace pellar::common::py {
namespace {

nb::object environ() { return cached_module("os").attr("environ"); }

}  // namespace

void set_environ(const std::string& name, const std::string& value) {
  environ()[nb::str(name.c_str(), name.size())] = nb::str(value.c_str(), value.size());
}

void unset_environ(const std::string& name) {
  environ().attr("pop")(nb::str(name.c_str(), name.size()), nb::none());
}

std::optional<std::string> get_environ(const std::string& name) {
  nb::object value = environ().attr("get")(nb::str(name.c_str(), name.size()));
  if (value.is_none()) return std::nullopt;
  return nb::cast<std::string>(value);
}

}  // namespace pellar::common::py
