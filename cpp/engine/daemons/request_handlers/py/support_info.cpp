/*
 * Collects facts about the running interpreter and publishes them as one multi-line text in a JSON
 * message. The facts come from Python modules in the import cache and are appended one line at a
 * time. Version lookups go through a helper that turns a distribution that is not installed into
 * an empty optional, so its absence does not end the report. Other Python errors leave the handler
 * before anything is published.
 */
#include "engine/daemons/request_handlers/py/support_info.hpp"

#include <optional>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/daemons/py/publishing.hpp"
#include "engine/telemetry/py/utils.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

using common::py::text_of;

// The installed version of a distribution; none when it is not installed.
std::optional<std::string> installed_version(const char* distribution) {
  nb::handle metadata = common::py::cached_module("importlib.metadata");
  try {
    return text_of(metadata.attr("version")(distribution));
  } catch (nb::python_error& error) {
    // Only this exception type means "not installed"; a different Python error goes on to the
    // caller.
    if (!error.matches(metadata.attr("PackageNotFoundError"))) throw;
    return std::nullopt;
  }
}

}  // namespace

void handle_support_info(nb::handle publisher_socket) {
  nb::handle sys = common::py::cached_module("sys");
  std::optional<std::string> version = installed_version("pellar_navlet");
  nb::object uname = common::py::cached_module("platform").attr("uname")();
  nb::object prefix = sys.attr("prefix");
  nb::object base_prefix = sys.attr("base_prefix");
  // Inside a virtual environment sys.prefix names the environment while sys.base_prefix still
  // names the base installation; outside one they are equal.
  bool in_venv = !prefix.equal(base_prefix);
  std::string text = "Platform: " + text_of(uname) + "\n";
  text += "Python Executable: " + text_of(sys.attr("executable")) + "\n";
  text += "Python Version: " + text_of(sys.attr("version")) + "\n";
  text += "Current Env: " + text_of(prefix) + "\n";
  text += std::string("In VEnv?: ") + (in_venv ? "True" : "False") + "\n";
  text += "Pellar Version: " + version.value_or("pellar_navlet not found") + "\n";
  text += "User ID: " + text_of(engine::telemetry::py::get_anonymous_user_id()) + "\n";
  // A missing front end drops the line, while a missing pellar_navlet gets a placeholder above.
  if (std::optional<std::string> jupyter = installed_version("jupyterlab")) text += "Jupyter Version: " + *jupyter;
  nb::dict reply;
  reply["type"] = "getSupportInfo";
  reply["supportText"] = nb::str(text.c_str(), text.size());
  engine::daemons::py::publish_json(reply, publisher_socket);
}

}  // namespace pellar::engine::daemons::request_handlers::py
