/*
 * Keeps one path for the whole process: written while the extension loads, from the package's
 * entry among the imported modules, and read from then on.
 */
#include "common/py/package_folder.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/nb.hpp"

namespace pellar::common::py {
namespace {

std::filesystem::path& folder() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

void capture_package_folder(const char* package) {
  PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), package);  // borrowed
  if (module == nullptr) return;
  nb::object file = nb::getattr(nb::handle(module), "__file__", nb::none());
  // Without a text `__file__` the path stays empty, and package_folder() then throws on each call.
  if (!nb::isinstance<nb::str>(file)) return;
  folder() = std::filesystem::path(nb::cast<std::string>(file)).parent_path();
}

const std::filesystem::path& package_folder() {
  if (folder().empty()) throw InvalidArgument("Unable to find source for module \"pellar_navlet\".");
  return folder();
}

}  // namespace pellar::common::py
