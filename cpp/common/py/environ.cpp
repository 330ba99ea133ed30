/*
 * Writes, removes and reads variables through Python's `os.environ`, and keeps a second table of
 * settings in native memory. `get_setting` tries that table first and falls back to the
 * environment, so a held value hides a variable of the same name until it is forgotten.
 */
#include "common/py/environ.hpp"
#include "common/py/import_cache.hpp"

#include <map>

#include "common/py/nb.hpp"

namespace pellar::common::py {
namespace {

nb::object environ() { return cached_module("os").attr("environ"); }

std::map<std::string, std::string>& private_settings() {
  static std::map<std::string, std::string> settings;
  return settings;
}

}  // namespace

void set_environ(const std::string& name, const std::string& value) {
  environ()[nb::str(name.c_str(), name.size())] = nb::str(value.c_str(), value.size());
}

// The None default lets `pop` accept a name that is not set instead of raising KeyError.
void unset_environ(const std::string& name) { environ().attr("pop")(nb::str(name.c_str(), name.size()), nb::none()); }

std::optional<std::string> get_environ(const std::string& name) {
  nb::object value = environ().attr("get")(nb::str(name.c_str(), name.size()));
  if (value.is_none()) return std::nullopt;
  return nb::cast<std::string>(value);
}

void hold_private_setting(const std::string& name, const std::string& value) { private_settings()[name] = value; }

void forget_private_setting(const std::string& name) { private_settings().erase(name); }

std::optional<std::string> get_setting(const std::string& name) {
  auto held = private_settings().find(name);
  if (held != private_settings().end()) return held->second;
  return get_environ(name);
}

}  // namespace pellar::common::py
