/*
 * Builds a path inside `pellar_navlet` from the `__file__` of its `sys.modules` entry; the package
 * is not imported here, so a missing entry or file raises InvalidArgument.
 */
#include "engine/utils/py/get_sample_data_path.hpp"

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::utils::py {

nb::object get_sample_data_path(nb::handle folder_name) {
  nb::object modules = common::py::cached_module("sys").attr("modules");
  nb::object package = modules.attr("get")("pellar_navlet");
  nb::object file = package.is_none() ? nb::none() : nb::getattr(package, "__file__", nb::none());
  if (file.is_none()) throw common::InvalidArgument("Unable to find source for module \"pellar_navlet\".");
  nb::object path = common::py::cached_module("pathlib").attr("Path")(file);
  nb::object folder = path.attr("parent");
  // "/x/pellar_navlet/__init__.py" already has the package folder as its parent, but a module file
  // such as "/x/pellar_navlet.so" has "/x", so the package name is added.
  if (!common::py::text_of(path.attr("name")).ends_with(".py")) folder = folder.attr("joinpath")("pellar_navlet");
  return folder.attr("joinpath")(folder_name);
}

}  // namespace pellar::engine::utils::py
