/*
 * Exposes the language-model client, the prompts, the prompt loader and the code-fix helpers to
 * Python through nanobind, one binder function for each module. bind_llm comes down to Agent: a
 * run takes a prompt and optional deps, shows them to registered functions through RunContext, and
 * ends in a RunResult with its RunUsage and messages. bind_agent_utils exposes a chain whose steps
 * feed each other: proposed fixes per dataset, one reconciled fix per dataset, then the rewritten
 * source. The binders also set state used from C++, namely the exception types that C++ errors map
 * to.
 */
#include "agent/code_fix_schema.hpp"
#include "agent/implementations/code_assessment_agents/batch_code.hpp"
#include "agent/implementations/code_assessment_agents/py/code_assessment.hpp"
#include "agent/implementations/py/documentation_looping_agent.hpp"
#include "agent/implementations/py/pydantic_agent.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/llm/py/xml_format.hpp"
#include "agent/prompts/py/prompt.hpp"
#include "agent/prompts/py/prompt_loader.hpp"
#include "agent/py/code_fix_chain.hpp"
#include "agent/py/reconciliation_agent.hpp"
#include "agent/py/single_fix_agent.hpp"
#include "agent/py/code_fix_agent.hpp"
#include "agent/py/code_fix_instructions.hpp"
#include "agent/py/code_fix_records.hpp"
#include "agent/py/documentation_agent.hpp"

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "bindings/agent/agent_binders.hpp"

// The language-model clients, prompts, prompt utilities and agent utilities.

namespace pellar::bindings::agent_llm_prompts_bind {
namespace {

namespace llmpy = agent::llm::py;
namespace agentpy = agent::py;
using common::py::gc_slots;

// The names handed to set_public_module, one for each binder below. bind_prompt_utils also writes
// its name directly into a class that nanobind does not create.
constexpr const char* kLlm = "pellar_navlet.agent.llm";
constexpr const char* kPrompts = "pellar_navlet.agent.prompts";
constexpr const char* kPromptUtils = "pellar_navlet.agent.prompts.utils";
constexpr const char* kAgentUtils = "pellar_navlet.agent.agent_utils";

}  // namespace

// The exception types come first, so they are in place before any bound class can be used to start
// a run.
void bind_llm(nb::module_& m) {
  nb::object retry =
      new_exception(m, "pellar_navlet.agent.llm.ModelRetry",
                    "Raised by an output validator to send the model a message and ask again.", PyExc_Exception);
  // ModelRetry travels from Python into C++: a validator raises it, and C++ needs the type to
  // recognise it. It is therefore stored through its own setter and not registered for an
  // ErrorKind like the two below.
  llmpy::set_model_retry_type(retry);
  nb::object unexpected = new_exception(m, "pellar_navlet.agent.llm.UnexpectedModelBehavior",
                                        "The model answered in a way the run could not accept.", PyExc_RuntimeError);
  // This mapping goes the other way, from a C++ error kind to the Python exception raised for it.
  // Both mapped types derive from RuntimeError, so `except RuntimeError` catches them but lets a
  // ModelRetry through, which derives from Exception directly.
  common::py::register_python_error_type(common::ErrorKind::kUnexpectedModelBehavior, unexpected);
  nb::object http = new_exception(m, "pellar_navlet.agent.llm.ModelHTTPError",
                                  "A chat service refused a request; the text holds its status.", PyExc_RuntimeError);
  common::py::register_python_error_type(common::ErrorKind::kModelHttpError, http);

  nb::class_<llmpy::Model> model(m, "Model", "One vendor's chat model: vendor, model name, key and temperature.");
  // The key goes in through the constructor and no property gives it back. The properties have no
  // setters, so using another model name or temperature means building another Model.
  model
      .def(nb::init<std::string, std::string, std::string, nb::handle>(), "vendor"_a, "model_name"_a, "api_key"_a,
           "settings"_a.none() = nb::none())
      .def_prop_ro("vendor", &llmpy::Model::vendor)
      .def_prop_ro("model_name", &llmpy::Model::model_name)
      .def_prop_ro("base_url", &llmpy::Model::base_url)
      .def_prop_ro("temperature", &llmpy::Model::temperature)
      .def("__repr__", &llmpy::Model::repr);
  set_public_module(model, kLlm);

  nb::class_<llmpy::RunContext> context(m, "RunContext", nb::type_slots(gc_slots<llmpy::RunContext>),
                                        "What instruction functions and validators see of their run.");
  // The `nb::arg(...).none()` on the setters is needed as well as the one on the constructor:
  // without it, assigning None to deps or prompt later would raise a TypeError. retry is not a
  // constructor argument and starts at the C++ default.
  context.def(nb::init<nb::object, nb::object>(), "deps"_a.none(), "prompt"_a.none() = nb::none())
      .def_rw("deps", &llmpy::RunContext::deps, nb::arg("deps").none())
      .def_rw("prompt", &llmpy::RunContext::prompt, nb::arg("prompt").none())
      .def_rw("retry", &llmpy::RunContext::retry);
  set_public_module(context, kLlm);

  // No constructor is bound for RunUsage, RunResult or ModelMessage, so Python code only receives
  // them and cannot create them. Tests or tools that need one have to obtain it from a run.
  nb::class_<llmpy::RunUsage> usage(m, "RunUsage", "The token counts of a run, summed over its requests.");
  usage.def_ro("input_tokens", &llmpy::RunUsage::input_tokens)
      .def_ro("output_tokens", &llmpy::RunUsage::output_tokens)
      .def_ro("requests", &llmpy::RunUsage::requests)
      .def("__repr__", &llmpy::RunUsage::repr);
  set_public_module(usage, kLlm);

  nb::class_<llmpy::RunResult> result(m, "RunResult", nb::type_slots(gc_slots<llmpy::RunResult>),
                                      "The accepted output of a run and its usage.");
  // usage is a method while output is an attribute, so Python writes result.usage() but
  // result.output.
  result.def_ro("output", &llmpy::RunResult::output)
      .def("usage", &llmpy::RunResult::usage)
      .def("all_messages", &llmpy::RunResult::all_messages)
      .def("new_messages", &llmpy::RunResult::new_messages)
      .def("__repr__", &llmpy::RunResult::repr);
  set_public_module(result, kLlm);

  nb::class_<llmpy::ModelMessage> message(m, "ModelMessage", "One message of a conversation, in no vendor's format.");
  message.def_prop_ro("kind", &llmpy::ModelMessage::kind)
      .def_prop_ro("content", &llmpy::ModelMessage::content)
      .def_prop_ro("tool_name", &llmpy::ModelMessage::tool_name)
      .def_prop_ro("tool_call_id", &llmpy::ModelMessage::tool_call_id)
      .def_prop_ro("args", &llmpy::ModelMessage::args)
      .def_prop_ro("is_error", &llmpy::ModelMessage::is_error)
      .def("__repr__", &llmpy::ModelMessage::repr);
  set_public_module(message, kLlm);

  // A registered function can refer back to the agent that holds it, a cycle that reference
  // counting alone does not free. The slots let Python's collector see such references; a new
  // Python member in Agent has to be covered by them too.
  nb::class_<llmpy::Agent> agent(m, "Agent", nb::type_slots(gc_slots<llmpy::Agent>),
                                 "An agent: a model, a system prompt, an output record, instructions and a validator.");
  // model may be None here because run and run_sync accept one per call. Those two take the same
  // arguments and differ in blocking or being awaited, so a parameter added to one belongs in the
  // other. Everything after user_prompt is keyword-only. output_type does not accept None.
  agent
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, int>(), "model"_a.none(), "system_prompt"_a.none(),
           "output_type"_a, "deps_type"_a.none() = nb::none(), "output_retries"_a = 1)
      .def_ro("model", &llmpy::Agent::model)
      .def_ro("system_prompt", &llmpy::Agent::system_prompt)
      .def_ro("output_type", &llmpy::Agent::output_type)
      .def_ro("deps_type", &llmpy::Agent::deps_type)
      .def_ro("output_retries", &llmpy::Agent::output_retries)
      .def("instructions", &llmpy::Agent::instructions, "function"_a, "Registers an instruction function.")
      .def("output_validator", &llmpy::Agent::output_validator, "function"_a, "Registers the output validator.")
      .def("tool", &llmpy::Agent::tool, "function"_a, nb::kw_only(), "name"_a.none() = nb::none(),
           "description"_a.none() = nb::none(), "Registers a tool without parameters, (ctx) -> text.")
      .def("run_sync", &llmpy::Agent::run_sync, "user_prompt"_a, nb::kw_only(), "deps"_a.none() = nb::none(),
           "model"_a.none() = nb::none(), "message_history"_a.none() = nb::none(),
           "Runs to an accepted output, blocking.")
      .def("run", &llmpy::Agent::run, "user_prompt"_a, nb::kw_only(), "deps"_a.none() = nb::none(),
           "model"_a.none() = nb::none(), "message_history"_a.none() = nb::none(),
           "Runs to an accepted output, awaitable.")
      .def("__repr__", &llmpy::Agent::repr);
  set_public_module(agent, kLlm);

  m.def("format_as_xml", &llmpy::format_as_xml, "obj"_a.none(), "root_tag"_a.none() = nb::none(), "item_tag"_a = "item",
        "indent"_a = "  ", "The XML text of a mapping, list or value.");
}

void bind_prompts(nb::module_& m) {
  // The prompt classes are created by this call, which gets both the module to fill and the public
  // module name; only get_prompt is bound directly here.
  agent::prompts::py::define_prompt_classes(m, kPrompts);
  m.def("get_prompt", &agent::prompts::py::get_prompt, "prompt_name"_a,
        "The packaged system prompt stored under `prompt_name`.");
}

void bind_prompt_utils(nb::module_& m) {
  using agent::prompts::py::PromptLoader;
  nb::object typing = common::py::cached_module("typing");
  nb::dict fields;
  nb::object text = common::py::cached_module("builtins").attr("str");
  fields["system"] = text;
  fields["user"] = text;
  // Calls typing's functional form, as in TypedDict("AgentPrompts", {"system": str, "user": str}).
  // Both keys count as required for a type checker, but at run time a value is a plain dict and
  // nothing is checked.
  nb::object agent_prompts = typing.attr("TypedDict")("AgentPrompts", fields);
  // The functional form takes its module name from the calling Python frame, which is not this
  // module when the call comes from C++, so the name is set by hand.
  agent_prompts.attr("__module__") = kPromptUtils;
  agent_prompts.attr("__doc__") =
      "The templates of one agent: `system` sets its behaviour, `user` carries the request.";
  m.attr("AgentPrompts") = agent_prompts;
  // Subscripting the builtin dict type with a tuple gives the alias dict[str, AgentPrompts]. It
  // refers to the class made above and so has to follow it.
  m.attr("PromptStorage") = common::py::cached_module("builtins").attr("dict")[nb::make_tuple(text, agent_prompts)];

  nb::class_<PromptLoader> loader(m, "PromptLoader", nb::type_slots(gc_slots<PromptLoader>),
                                  "Loads one packaged YAML file of prompt templates and renders its templates.");
  // Extra keywords of render become the template's variables: render("k", "user", name="x") passes
  // {"name": "x"}. The names agent_key and template_type are taken by the parameters and cannot
  // serve as variables. `_validate_structure` accepts None, which is what an empty YAML document
  // loads as, so that case reaches the validator.
  loader.def(nb::init<const std::string&>(), "filename"_a)
      .def_ro("env", &PromptLoader::env)
      .def_ro("prompts", &PromptLoader::prompts)
      .def(
          "render",
          [](const PromptLoader& self, const std::string& agent_key, const std::string& template_type,
             nb::kwargs variables) { return self.render(agent_key, template_type, variables); },
          "agent_key"_a, "template_type"_a, "variables"_a, "The template of that agent and type, rendered.")
      .def_static("_validate_structure", &PromptLoader::validate_structure, "data"_a.none());
  set_public_module(loader, kPromptUtils);
}

void bind_agent_utils(nb::module_& m) {
  // Python's logging returns the same logger object for the same name, so levels and handlers set
  // on this attribute apply wherever kCodeFixChainLogger is used to look one up.
  m.attr("logger") = common::py::cached_module("logging").attr("getLogger")(agentpy::kCodeFixChainLogger);
  using agentpy::SingleCodeFixWithOrigin;
  // SingleCodeFix must already be bound when this runs, or nanobind cannot create the subclass.
  // Instances are accepted wherever a SingleCodeFix is expected and inherit its bound fields.
  nb::class_<SingleCodeFixWithOrigin, agentpy::SingleCodeFix> record(m, "SingleCodeFixWithOrigin",
                                                                     nb::type_slots(gc_slots<SingleCodeFixWithOrigin>));
  // The keyword constructor goes through this type's own model_validate, which hides the inherited
  // one, so calling it on this class yields a record with its origin.
  record
      .def("__init__",
           [](SingleCodeFixWithOrigin* self, nb::kwargs fields) {
             new (self) SingleCodeFixWithOrigin(SingleCodeFixWithOrigin::model_validate(fields));
           })
      .def_static("model_validate", &SingleCodeFixWithOrigin::model_validate, "obj"_a.none())
      .def_ro("originating_state", &SingleCodeFixWithOrigin::originating_state)
      .def_ro("originating_test", &SingleCodeFixWithOrigin::originating_test)
      .def("model_dump", &SingleCodeFixWithOrigin::model_dump)
      .def("__repr__", &SingleCodeFixWithOrigin::repr);
  // The class is created without a doc text, and this makes `__doc__` read None whatever the
  // binding layer put there.
  record.attr("__doc__") = nb::none();
  set_public_module(record, kAgentUtils);

  m.def("_get_codefix_region_for_state", &agentpy::codefix_region_for_state, "dataset_state"_a,
        "source_code"_a.none() = nb::none(),
        "The region of the statement that produced the state, from the state's own line.");
  // Keyword-only, and the terminal features and test results have no defaults: a caller lacking
  // them must pass None explicitly.
  m.def("_extract_code_fix_regions_and_metadata", &agentpy::extract_code_fix_regions_and_metadata, nb::kw_only(),
        "dataset_state"_a, "terminal_features_set"_a.none(), "rca_test_results"_a.none(),
        "source_code"_a.none() = nb::none());
  // Unlike the run functions below, this one requires an agent and a scan and rejects None for
  // both.
  m.def("_prepare_code_fix_agent_queries", &agentpy::prepare_code_fix_agent_queries, nb::kw_only(), "agent"_a,
        "source_code"_a, "scan_results"_a, "rca_results_list"_a);
  // First step of the chain; its fixes, grouped by dataset, are what code_fixes_by_state expects
  // in the next one. Both steps accept None for scan_results and for agent.
  m.def("run_agent_code_fix", &agentpy::run_agent_code_fix, "scan_results"_a.none(), "source_code"_a, "issues"_a,
        "agent"_a.none() = nb::none(), "The proposed fixes of every failed test's blamed datasets, by dataset.");
  m.def("run_agent_code_fix_reconciliations", &agentpy::run_agent_code_fix_reconciliations, "scan_results"_a.none(),
        "source_code"_a, "code_fixes_by_state"_a, "agent"_a.none() = nb::none(), "One merged fix per dataset.");
  // Last step of the chain. It takes no agent and does not accept None for the scan. The source
  // parameter is called src_code here but source_code in the earlier steps, which matters to
  // callers that pass it by keyword.
  m.def("apply_reconciled_fixes", &agentpy::apply_reconciled_fixes, "src_code"_a, "scan_results"_a,
        "reconciled_code_fixes"_a, "The source with every reconciled fix written over its dataset's region.");
}

}  // namespace pellar::bindings::agent_llm_prompts_bind
