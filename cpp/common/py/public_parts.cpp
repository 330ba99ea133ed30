#include "common/py/public_parts.hpp"

#include <string>
#include <string_view>

#include "common/py/import_cache.hpp"

namespace pellar::common::py {

namespace {

constexpr std::string_view kPackage = "pellar_navlet.";
constexpr std::string_view kNative = "pellar_navlet._native.";

}  // namespace

nb::object loaded_part(const std::string& module, const char* name) {
  nb::object modules = cached_module("sys").attr("modules");
  nb::object loaded = modules.attr("get")(module.c_str());
  if (!loaded.is_none()) return nb::hasattr(loaded, name) ? nb::object(loaded.attr(name)) : nb::object();
  if (module.rfind(kPackage, 0) != 0) return nb::object();
  // The native module of the same path, or (where a public module file re-exports a native
  // package's names, as `metrics/accuracy/metrics.py` does) the package above it.
  std::string mirror = std::string(kNative) + module.substr(kPackage.size());
  for (int level = 0; level < 2; ++level) {
    nb::object native = modules.attr("get")(mirror.c_str());
    if (!native.is_none() && nb::hasattr(native, name)) return native.attr(name);
    const std::size_t dot = mirror.rfind('.');
    if (dot == std::string::npos || dot < kNative.size()) break;
    mirror.resize(dot);
  }
  return nb::object();
}

nb::object public_part(const char* module, const char* name) {
  nb::object found = loaded_part(module, name);
  if (found.is_valid()) return found;
  return import_module(module).attr(name);
}

}  // namespace pellar::common::py
