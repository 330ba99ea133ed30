/*
 * Binds the configuration system: blocks that make a configuration or pipeline run current,
 * functions that read the current state, and decorators that fill left-out arguments from it. The
 * current state lives in attributes of the `config` module, which are created before the classes
 * and functions are bound. Decorated operations are `ConfigFilledCall` objects, which Python sees
 * as `ConfiguredOperation`. The bias parameter class is bound first, because the instance mappings
 * of `config` refer to it.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_encoder.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/config/py/config_records.hpp"
#include "core/config/py/config_stacks.hpp"
#include "core/config/py/records.hpp"

namespace pellar::bindings::core_config_bind {
namespace {

using namespace core::config::py;

// Passed to the classes below as their public module name, so it has to match the path from which
// Python code imports them.
constexpr const char* kConfig = "pellar_navlet.core.config";
constexpr const char* kBiasParams = "pellar_navlet.core.biasparams";

nb::object bind_biasparams(nb::module_& biasparams) {
  nb::object bias_params = bind_bias_params(biasparams, kBiasParams);
  // The held object and the one returned for `INSTANCE_MAPPINGS` are the same class, so C++ and
  // Python agree on its identity.
  common::py::hold_object(core::config::py::kBiasParamsKey, bias_params);
  return bias_params;
}

void bind_config(nb::module_& config, nb::handle bias_params) {
  // These containers belong to the module and are shared by all threads that use it.
  config.attr("_current_config") = nb::list();
  config.attr("_current_pipeline_and_run_ids") = nb::list();
  config.attr("_current_scan_names") = nb::list();
  config.attr("_current_overriden_config") = nb::dict();
  // A context variable has a separate value in each context, unlike the lists above. It is created
  // without a default, so a plain `get()` raises `LookupError` until a value is set.
  config.attr("_running_sections") =
      common::py::cached_module("contextvars").attr("ContextVar")("pellar_navlet_running_sections");
  nb::dict mappings;
  mappings["bias_params"] = bias_params;
  config.attr("INSTANCE_MAPPINGS") = mappings;

  bind_pipeline_details(config, kConfig);

  config.attr("DataclassEnhancedJSONEncoder") = common::py::make_json_encoder(
      "DataclassEnhancedJSONEncoder", kConfig, "A JSON encoder that writes data classes as objects of their fields.",
      &dataclass_json_value);

  // The block keeps Python objects in C++ members, which the cycle collector can't see by itself;
  // the slots let it visit and clear them.
  nb::class_<ConfigBlock> block(config, "pellar_config", nb::type_slots(common::py::gc_slots<ConfigBlock>),
                                "Makes a configuration file current while the block runs.");
  block.def(nb::init<nb::object>(), "src"_a).def("__enter__", &ConfigBlock::enter).def("__exit__", &ConfigBlock::exit);
  set_public_module(block, kConfig);

  nb::class_<PipelineDetailsBlock> details(config, "pellar_pipeline_details",
                                           nb::type_slots(common::py::gc_slots<PipelineDetailsBlock>),
                                           "Makes a pipeline run (name and run id) current while the block runs.");
  // A run can be opened by name alone, in which case `run_id` is None.
  details.def(nb::init<nb::object, nb::object>(), "pipeline_name"_a, "run_id"_a.none() = nb::none())
      .def("__enter__", &PipelineDetailsBlock::enter)
      .def("__exit__", &PipelineDetailsBlock::exit);
  set_public_module(details, kConfig);

  config.def("load_config", &load_config, "src"_a, "Read a configuration file and make it current; returns it.");
  config.def("get_config", &get_config, "The current configuration, or None.");
  config.def("clear_config", &clear_config, "Forget every configuration made current.");
  config.def("get_pipeline_details", &get_pipeline_details, "The current pipeline run, or None.");
  config.def("get_function_config", &get_function_config,
             "The section name and recorded arguments of the innermost configured call, or None.");

  // Besides the two collector slots, this type needs a call slot, so that an instance can be
  // called like a function, and a descriptor slot, which Python uses when the operation is looked
  // up on a class, as with a decorated method. The zero entry ends the array.
  static PyType_Slot call_slots[] = {
      {Py_tp_traverse, reinterpret_cast<void*>(&common::py::gc_traverse<ConfigFilledCall>)},
      {Py_tp_clear, reinterpret_cast<void*>(&common::py::gc_clear<ConfigFilledCall>)},
      {Py_tp_call, reinterpret_cast<void*>(&configured_call_slot)},
      {Py_tp_descr_get, reinterpret_cast<void*>(&configured_get_slot)},
      {0, nullptr},
  };
  nb::class_<ConfigFilledCall> call(config, "ConfiguredOperation", nb::type_slots(call_slots),
                                    "An operation whose left-out arguments come from the current configuration.");
  // Held by key and not added to `config`, so it does not become one of the module's functions.
  common::py::hold_object(kConfiguredCallEntry, nb::cpp_function(&configured_call_entry, "self"_a, "args"_a,
                                                                 "kwargs"_a.none(), nb::name("configured_call")));
  // `inspect.signature` and similar tools read `__signature__` and `__wrapped__`, so these
  // describe the wrapped operation and not the generic call. `__getattr__` runs only when the
  // normal lookup fails, so the properties bound here take precedence over it.
  call.def_prop_ro("__wrapped__", &ConfigFilledCall::function)
      .def_prop_ro("__signature__", &ConfigFilledCall::signature)
      .def("__getattr__", &ConfigFilledCall::getattr, "name"_a)
      .def_prop_ro("__doc__", &ConfigFilledCall::shown_doc)
      .def_prop_ro("section_name", [](const ConfigFilledCall& c) { return c.section(); });
  set_public_module(call, kConfig);

  // Used with an argument, as `@use_config_section_for_missing_args("name")`, while the next one
  // is applied directly to the function, without parentheses.
  config.def("use_config_section_for_missing_args", &use_config_section_for_missing_args, "section_name"_a,
             "Fill left-out arguments of the decorated operation from the named configuration section.");
  config.def("use_config_for_missing_args", &use_config_for_missing_args, "fn"_a,
             "Fill left-out arguments from the configuration section named after the operation.");
  config.def("_build_actual_config", &build_actual_config, "function_sig"_a, "arg_names"_a, "current_wrapped_args"_a,
             "default_params"_a.none() = nb::none(), "The arguments a configured call runs with, as recorded.");
}

}  // namespace

// `bind_biasparams` must finish first, since `bind_config` puts its result into
// `INSTANCE_MAPPINGS`. The config module is kept while still empty and gains its attributes in
// `bind_config`, so its state must not be read before that returns.
void bind_core_config(nb::module_& core) {
  nb::module_ biasparams = def_submodule(core, "biasparams");
  nb::object bias_params = bind_biasparams(biasparams);
  nb::module_ config = def_submodule(core, "config");
  core::config::py::keep_config_module(config);
  bind_config(config, bias_params);
}

}  // namespace pellar::bindings::core_config_bind
