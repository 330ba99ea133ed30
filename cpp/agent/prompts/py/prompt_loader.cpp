/*
 * Reads a packaged YAML file of Jinja2 templates and renders one template at a time. The
 * constructor parses and validates the file, keeping the data and a Jinja2 environment; render
 * then looks up the agent and the template type in that data and compiles the text with the
 * environment. traverse and clear expose both held objects to Python's garbage collector.
 */
#include "agent/prompts/py/prompt_loader.hpp"

#include "common/py/conversions.hpp"
#include "agent/prompts/prompt_store.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/yaml_objects.hpp"

namespace pellar::agent::prompts::py {
namespace {

using namespace nb::literals;

constexpr const char* kPromptPackage = "pellar_navlet.data.agent";

// Absent, null, the empty text, zero or false: no template.
bool is_missing(nb::handle value) { return !value.is_valid() || !common::py::truth(value); }

}  // namespace

nb::str read_packaged_prompt_file(const std::string& filename) {
  nb::object files = common::py::cached_module("importlib.resources").attr("files")(kPromptPackage);
  return nb::str(files.attr("joinpath")(filename).attr("read_text")("encoding"_a = "utf-8"));
}

PromptLoader::PromptLoader(const std::string& filename) {
  nb::str text = read_packaged_prompt_file(filename);
  nb::object data = common::py::yaml_to_python(nb::cast<std::string>(text));
  env = common::py::cached_module("jinja2").attr("Environment")("autoescape"_a = true);
  validate_structure(data);
  prompts = data;
}

void PromptLoader::validate_structure(nb::handle data) {
  if (!PyDict_Check(data.ptr())) throw nb::type_error("YAML root must be a dictionary");
  for (auto [key, value] : nb::borrow<nb::dict>(data)) {
    // Only two levels are checked: an empty agent mapping or a template that is no text passes
    // here and is dealt with in render.
    if (!PyDict_Check(value.ptr())) {
      std::string message = "Agent '" + nb::cast<std::string>(nb::str(key)) + "' must be a dictionary";
      throw nb::type_error(message.c_str());
    }
  }
}

nb::str PromptLoader::render(const std::string& agent_key, const std::string& template_type,
                             nb::handle variables) const {
  nb::str key(agent_key.c_str(), agent_key.size());
  // PyDict_GetItemWithError returns a borrowed reference, and null both for an absent key and for
  // a failed lookup; only PyErr_Occurred tells them apart.
  PyObject* agent = PyDict_GetItemWithError(prompts.ptr(), key.ptr());
  if (agent == nullptr && PyErr_Occurred()) throw nb::python_error();
  // An agent with an empty mapping is reported as not found.
  if (agent == nullptr || !PyDict_Check(agent) || PyDict_GET_SIZE(agent) == 0) {
    std::string message = "Agent key '" + agent_key + "' not found.";
    throw nb::value_error(message.c_str());
  }
  nb::str type(template_type.c_str(), template_type.size());
  PyObject* found = PyDict_GetItemWithError(agent, type.ptr());
  if (found == nullptr && PyErr_Occurred()) throw nb::python_error();
  nb::object entry = found == nullptr ? nb::object() : nb::borrow(found);
  if (is_missing(entry)) {
    std::string message = "Template type '" + template_type + "' not found for agent '" + agent_key + "'.";
    throw nb::value_error(message.c_str());
  }
  // A template that is not a text is converted first, so the YAML number 5 renders as "5".
  nb::object compiled = env.attr("from_string")(nb::str(entry));
  nb::dict arguments = variables.is_valid() && !variables.is_none() ? nb::borrow<nb::dict>(variables) : nb::dict();
  return nb::str(compiled.attr("render")(**arguments));
}

int PromptLoader::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, env, prompts); }

// Dropping both references breaks a cycle that runs through the loader.
void PromptLoader::clear() {
  env = nb::object();
  prompts = nb::object();
}

}  // namespace pellar::agent::prompts::py
