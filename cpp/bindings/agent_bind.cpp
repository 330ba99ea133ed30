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
#include "engine/daemons/request_handlers/py/chat_handler.hpp"
#include <nanobind/operators.h>

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::bindings {
namespace {

namespace llmpy = agent::llm::py;
namespace agentpy = agent::py;
namespace impl = agent::implementations::py;
using common::py::gc_slots;

constexpr const char* kLlm = "pellar_navlet.agent.llm";
constexpr const char* kPrompts = "pellar_navlet.agent.prompts";
constexpr const char* kCodeFix = "pellar_navlet.agent.code_fix_base_agent";
constexpr const char* kPydanticAgent = "pellar_navlet.agent.implementations.pydantic_agent";
constexpr const char* kPromptUtils = "pellar_navlet.agent.prompts.utils";
constexpr const char* kReconciliation = "pellar_navlet.agent.code_reconciliation_base_agent";
constexpr const char* kReconciliationAgents = "pellar_navlet.agent.implementations.code_reconciliation_agents";
constexpr const char* kAgentUtils = "pellar_navlet.agent.agent_utils";
constexpr const char* kBaseAgent = "pellar_navlet.agent.base_agent";

void bind_llm(nb::module_& m) {
  nb::object retry = new_exception(m, "pellar_navlet.agent.llm.ModelRetry",
                                   "Raised by an output validator to send the model a message and ask again.",
                                   PyExc_Exception);
  llmpy::set_model_retry_type(retry);
  nb::object unexpected = new_exception(m, "pellar_navlet.agent.llm.UnexpectedModelBehavior",
                                        "The model answered in a way the run could not accept.", PyExc_RuntimeError);
  common::py::register_python_error_type(common::ErrorKind::kUnexpectedModelBehavior, unexpected);
  nb::object http = new_exception(m, "pellar_navlet.agent.llm.ModelHTTPError",
                                  "A chat service refused a request; the text holds its status.", PyExc_RuntimeError);
  common::py::register_python_error_type(common::ErrorKind::kModelHttpError, http);

  nb::class_<llmpy::Model> model(m, "Model", "One vendor's chat model: vendor, model name, key and temperature.");
  model.def(nb::init<std::string, std::string, std::string, nb::handle>(), "vendor"_a, "model_name"_a, "api_key"_a,
            "settings"_a.none() = nb::none())
      .def_prop_ro("vendor", &llmpy::Model::vendor)
      .def_prop_ro("model_name", &llmpy::Model::model_name)
      .def_prop_ro("base_url", &llmpy::Model::base_url)
      .def_prop_ro("temperature", &llmpy::Model::temperature)
      .def("__repr__", &llmpy::Model::repr);
  set_public_module(model, kLlm);

  nb::class_<llmpy::RunContext> context(m, "RunContext", nb::type_slots(gc_slots<llmpy::RunContext>),
                                        "What instruction functions and validators see of their run.");
  context.def(nb::init<nb::object, nb::object>(), "deps"_a.none(), "prompt"_a.none() = nb::none())
      .def_rw("deps", &llmpy::RunContext::deps, nb::arg("deps").none())
      .def_rw("prompt", &llmpy::RunContext::prompt, nb::arg("prompt").none())
      .def_rw("retry", &llmpy::RunContext::retry);
  set_public_module(context, kLlm);

  nb::class_<llmpy::RunUsage> usage(m, "RunUsage", "The token counts of a run, summed over its requests.");
  usage.def_ro("input_tokens", &llmpy::RunUsage::input_tokens)
      .def_ro("output_tokens", &llmpy::RunUsage::output_tokens)
      .def_ro("requests", &llmpy::RunUsage::requests)
      .def("__repr__", &llmpy::RunUsage::repr);
  set_public_module(usage, kLlm);

  nb::class_<llmpy::RunResult> result(m, "RunResult", nb::type_slots(gc_slots<llmpy::RunResult>),
                                      "The accepted output of a run and its usage.");
  result.def_ro("output", &llmpy::RunResult::output)
      .def("usage", &llmpy::RunResult::usage)
      .def("all_messages", &llmpy::RunResult::all_messages)
      .def("new_messages", &llmpy::RunResult::new_messages)
      .def("__repr__", &llmpy::RunResult::repr);
  set_public_module(result, kLlm);

  nb::class_<llmpy::ModelMessage> message(m, "ModelMessage",
                                          "One message of a conversation, in no vendor's format.");
  message.def_prop_ro("kind", &llmpy::ModelMessage::kind)
      .def_prop_ro("content", &llmpy::ModelMessage::content)
      .def_prop_ro("tool_name", &llmpy::ModelMessage::tool_name)
      .def_prop_ro("tool_call_id", &llmpy::ModelMessage::tool_call_id)
      .def_prop_ro("args", &llmpy::ModelMessage::args)
      .def_prop_ro("is_error", &llmpy::ModelMessage::is_error)
      .def("__repr__", &llmpy::ModelMessage::repr);
  set_public_module(message, kLlm);

  nb::class_<llmpy::Agent> agent(m, "Agent", nb::type_slots(gc_slots<llmpy::Agent>),
                                 "An agent: a model, a system prompt, an output record, instructions and a validator.");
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

  m.def("format_as_xml", &llmpy::format_as_xml, "obj"_a.none(), "root_tag"_a.none() = nb::none(),
        "item_tag"_a = "item", "indent"_a = "  ", "The XML text of a mapping, list or value.");
}

void bind_prompts(nb::module_& m) {
  agent::prompts::py::define_prompt_classes(m, kPrompts);
  m.def("get_prompt", &agent::prompts::py::get_prompt, "prompt_name"_a,
        "The packaged system prompt stored under `prompt_name`.");
}

template <class T>
void agent_init(nb::class_<T, agentpy::AbstractCodeFixAgent>& cls) {
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
         int retries, double temperature) {
        new (self.p) T();
        nb::inst_mark_ready(self.h);  // the constructor calls the instance's own methods
        agentpy::init_code_fix_agent(self.h, api_key, model_name, system_prompt, retries, temperature);
      },
      "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
      "max_query_retries"_a = agentpy::kMaxAgentRetries, "temperature"_a = 0.0);
}

void bind_code_fix(nb::module_& m) {
  nb::object invalid = new_exception(m, "pellar_navlet.agent.code_fix_base_agent.InvalidPythonCodeError",
                                     "Exception raised when the Agent is unable to generate valid Python code.",
                                     PyExc_ValueError);
  agentpy::set_invalid_python_code_error_type(invalid);
  m.attr("MAX_AGENT_RETRIES") = agentpy::kMaxAgentRetries;

  nb::class_<agentpy::FullCodeContext> context(m, "FullCodeContext", nb::type_slots(gc_slots<agentpy::FullCodeContext>),
                                               "A context container for managing code fixes and related metadata.");
  context
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object>(), nb::kw_only(),
           "original_code"_a.none(), "code_fix_regions"_a.none(), "test_result_metadata"_a.none(),
           "dataset_metadata"_a.none(), "code_scan_results"_a.none())
      .def_rw("original_code", &agentpy::FullCodeContext::original_code, nb::arg("value").none())
      .def_rw("code_fix_regions", &agentpy::FullCodeContext::code_fix_regions, nb::arg("value").none())
      .def_rw("test_result_metadata", &agentpy::FullCodeContext::test_result_metadata, nb::arg("value").none())
      .def_rw("dataset_metadata", &agentpy::FullCodeContext::dataset_metadata, nb::arg("value").none())
      .def_rw("code_scan_results", &agentpy::FullCodeContext::code_scan_results, nb::arg("value").none())
      .def("__repr__", &agentpy::FullCodeContext::repr);
  set_public_module(context, kCodeFix);

  nb::class_<agentpy::SingleCodeFix> single(m, "SingleCodeFix", "One proposed fix of a dataset's code region.");
  single
      .def("__init__",
           [](agentpy::SingleCodeFix* self, nb::kwargs fields) {
             new (self) agentpy::SingleCodeFix(agentpy::SingleCodeFix::model_validate(fields));
           })
      .def_static("model_validate", &agentpy::SingleCodeFix::model_validate, "obj"_a.none())
      .def_ro("object_id", &agentpy::SingleCodeFix::object_id)
      .def_ro("code_fix", &agentpy::SingleCodeFix::code_fix)
      .def_ro("code_fix_description", &agentpy::SingleCodeFix::code_fix_description)
      .def("model_dump", &agentpy::SingleCodeFix::model_dump)
      .def(nb::self == nb::self)
      .def("__repr__", &agentpy::SingleCodeFix::repr);
  set_public_module(single, kCodeFix);

  nb::class_<agentpy::CodeFixOutput> output(m, "CodeFixOutput", nb::type_slots(gc_slots<agentpy::CodeFixOutput>),
                                            "A data class representing the output of a code fix operation.");
  output
      .def("__init__",
           [](agentpy::CodeFixOutput* self, nb::kwargs fields) {
             new (self) agentpy::CodeFixOutput(agentpy::CodeFixOutput::model_validate(fields));
           })
      .def_static("model_validate", &agentpy::CodeFixOutput::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &agentpy::CodeFixOutput::model_json_schema)
      .def_ro("code_fixes", &agentpy::CodeFixOutput::code_fixes)
      .def("model_dump", &agentpy::CodeFixOutput::model_dump)
      .def("__repr__", &agentpy::CodeFixOutput::repr);
  set_public_module(output, kCodeFix);

  nb::class_<agentpy::AbstractCodeFixAgent> base(m, "AbstractCodeFixAgent",
                                                 nb::type_slots(gc_slots<agentpy::AbstractCodeFixAgent>),
                                                 "Abstract Base class for code fix agents.");
  base.def(
          "__init__",
          [](nb::pointer_and_handle<agentpy::AbstractCodeFixAgent> self, nb::handle api_key, nb::handle model_name,
             nb::handle system_prompt, int retries, double temperature) {
            new (self.p) agentpy::AbstractCodeFixAgent();
            nb::inst_mark_ready(self.h);
            agentpy::init_code_fix_agent(self.h, api_key, model_name, system_prompt, retries, temperature);
          },
          "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
          "max_query_retries"_a = agentpy::kMaxAgentRetries, "temperature"_a = 0.0)
      .def_rw("agent", &agentpy::AbstractCodeFixAgent::agent)
      .def("dataset_code_snippets", [](nb::handle, nb::handle ctx) { return agentpy::dataset_code_snippets(ctx); },
           "ctx"_a)
      .def("summarize_test_metadata", [](nb::handle, nb::handle ctx) { return agentpy::summarize_test_metadata(ctx); },
           "ctx"_a, "Summarize the metadata associated with the test.")
      .def("summarize_dataset_metadata",
           [](nb::handle, nb::handle ctx) { return agentpy::summarize_dataset_metadata(ctx); }, "ctx"_a,
           "Summarize the metadata associated with the dataset.")
      .def_static("validate_output", &agentpy::validate_output, "ctx"_a, "output"_a)
      .def("get_model", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "api_key"_a,
           "model_name"_a, "settings"_a)
      .def("get_default_model_name", [](nb::handle) { return nb::none(); })
      .def("query", &agentpy::query, "prompt"_a, "code_context"_a)
      .def("query_async", &agentpy::query_async, "prompt"_a, "code_context"_a);
  common::py::declare_abstract(base, {"get_model", "get_default_model_name"});
  set_public_module(base, kCodeFix);
}

template <class T>
void bind_vendor(nb::module_& m, const char* name, const char* doc, nb::object (*make)(const std::string&, const std::string&, nb::handle),
                 const char* default_model, const char* provider) {
  nb::class_<T, agentpy::AbstractCodeFixAgent> cls(m, name, nb::type_slots(gc_slots<agentpy::AbstractCodeFixAgent>), doc);
  agent_init(cls);
  cls.def("get_model", [make](nb::handle, const std::string& key, const std::string& model_name,
                              nb::handle settings) { return make(key, model_name, settings); },
          "api_key"_a, "model_name"_a, "settings"_a)
      .def("get_default_model_name", [default_model](nb::handle) { return std::string(default_model); })
      .def("get_provider_name", [provider](nb::handle) { return std::string(provider); });
  set_public_module(cls, kPydanticAgent);
}

void bind_pydantic_agent(nb::module_& m) {
  bind_vendor<impl::PydanticOpenAICodeFixAgent>(m, "PydanticOpenAICodeFixAgent", "OpenAI AI Agent.",
                                                &impl::openai_model, "gpt-4o", "openai");
  bind_vendor<impl::PydanticGoogleCodeFixAgent>(m, "PydanticGoogleCodeFixAgent", "Google AI Agent.",
                                                &impl::google_model, "gemini-2.5-pro", "google");
  bind_vendor<impl::PydanticAnthropicCodeFixAgent>(m, "PydanticAnthropicCodeFixAgent", "Anthropic AI Agent.",
                                                   &impl::anthropic_model, "claude-sonnet-4-5", "anthropic");
  impl::CodeFixAgents::classes() = impl::VendorClasses{m.attr("PydanticGoogleCodeFixAgent"),
                                                       m.attr("PydanticOpenAICodeFixAgent"),
                                                       m.attr("PydanticAnthropicCodeFixAgent")};
  impl::register_provider_reset(&impl::PydanticCodeFixAgentProvider::reset);

  nb::class_<impl::PydanticCodeFixAgentProvider> provider(m, "PydanticCodeFixAgentProvider",
                                                          "The process-wide holder of the one code-fix agent.");
  provider.def_static("get_instance", &impl::PydanticCodeFixAgentProvider::get_instance)
      .def_static("reset", &impl::PydanticCodeFixAgentProvider::reset)
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return impl::PydanticCodeFixAgentProvider::instance(); },
          [](nb::handle, nb::object value) { impl::PydanticCodeFixAgentProvider::instance() = value; });
  set_public_module(provider, kPydanticAgent);
}

namespace assess = agent::implementations::code_assessment_agents;
namespace assesspy = agent::implementations::code_assessment_agents::py;
constexpr const char* kAssessment = "pellar_navlet.agent.implementations.code_assessment_agents.code_looping_agents";

template <class T>
void bind_looping_vendor(nb::module_& m, const char* name, const char* doc,
                         nb::object (*make)(const std::string&, const std::string&, nb::handle),
                         const char* default_model) {
  nb::class_<T, assesspy::AbstractBaseCodeLoopingAgent> cls(
      m, name, nb::type_slots(gc_slots<assesspy::AbstractBaseCodeLoopingAgent>), doc);
  cls.def(
      "__init__",
      [make](T* self, const std::string& api_key, const std::string& model_name, nb::handle custom_system_prompt,
             int retries) {
        new (self) T();
        nb::object model = make(api_key, model_name, nb::none());
        assesspy::init_looping_agent(*self, model, custom_system_prompt, retries);
      },
      "api_key"_a, "model_name"_a = default_model, "custom_system_prompt"_a.none() = nb::none(),
      "max_query_retries"_a = 1);
  set_public_module(cls, kAssessment);
}

void bind_code_assessment(nb::module_& m) {
  m.def(
      "batch_code",
      [](const std::string& code, std::int64_t batch_size) {
        assess::CodeBatches cut = assess::batch_code(code, batch_size);
        return nb::make_tuple(nb::cast(cut.batches), nb::cast(cut.line_numbers));
      },
      "code"_a, "batch_size"_a, "Split code into batches while preserving code structure.");

  nb::class_<assesspy::CodeReportOutput> report(m, "CodeReportOutput", assesspy::kCodeReportDoc);
  report
      .def("__init__",
           [](assesspy::CodeReportOutput* self, nb::kwargs fields) {
             new (self) assesspy::CodeReportOutput(assesspy::CodeReportOutput::model_validate(fields));
           })
      .def_static("model_validate", &assesspy::CodeReportOutput::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &assesspy::CodeReportOutput::model_json_schema)
      .def_static("field_descriptions", &assesspy::CodeReportOutput::field_descriptions,
                  "The description of each field, by name, in field order.")
      .def("model_dump", &assesspy::CodeReportOutput::model_dump)
      .def("__iter__", [](const assesspy::CodeReportOutput& self) { return self.items().attr("__iter__")(); })
      .def(nb::self == nb::self)
      .def("__repr__", &assesspy::CodeReportOutput::repr);
  for (std::size_t i = 0; i < assesspy::kReportFields.size(); ++i) {
    report.def_prop_ro(assesspy::kReportFields[i].name,
                       [i](const assesspy::CodeReportOutput& self) { return self.values[i]; });
  }
  set_public_module(report, "pellar_navlet.agent.implementations.code_assessment_agents.code_report_output");

  nb::class_<assesspy::AbstractBaseCodeLoopingAgent> base(
      m, "AbstractBaseCodeLoopingAgent", nb::type_slots(gc_slots<assesspy::AbstractBaseCodeLoopingAgent>),
      "Reviews a script batch by batch into one code-quality report.");
  base.def(
          "__init__",
          [](assesspy::AbstractBaseCodeLoopingAgent* self, nb::handle model, nb::handle custom_system_prompt,
             int retries) {
            new (self) assesspy::AbstractBaseCodeLoopingAgent();
            assesspy::init_looping_agent(*self, model, custom_system_prompt, retries);
          },
          "model"_a, "custom_system_prompt"_a.none() = nb::none(), "max_query_retries"_a = 1)
      .def_rw("agent", &assesspy::AbstractBaseCodeLoopingAgent::agent)
      .def_rw("max_query_retries", &assesspy::AbstractBaseCodeLoopingAgent::max_query_retries)
      .def("query", &assesspy::query, "code"_a, "scan_results"_a, "batch_size"_a = 50)
      .def("query_async", &assesspy::query_async, "code"_a, "scan_results"_a, "batch_size"_a = 50);
  set_public_module(base, kAssessment);
  bind_looping_vendor<assesspy::GoogleCodeLoopingAgent>(m, "GoogleCodeLoopingAgent", "Google code-assessment agent.",
                                                        &impl::google_model, "gemini-2.5-pro");
  bind_looping_vendor<assesspy::OpenAICodeLoopingAgent>(m, "OpenAICodeLoopingAgent", "OpenAI code-assessment agent.",
                                                        &impl::openai_model, "gpt-4o");
  bind_looping_vendor<assesspy::AnthropicCodeLoopingAgent>(m, "AnthropicCodeLoopingAgent",
                                                           "Anthropic code-assessment agent.", &impl::anthropic_model,
                                                           "claude-sonnet-4-5");
  assesspy::CodeAssessmentAgents::classes() = impl::VendorClasses{
      m.attr("GoogleCodeLoopingAgent"), m.attr("OpenAICodeLoopingAgent"), m.attr("AnthropicCodeLoopingAgent")};
  impl::register_provider_reset(&assesspy::CodeAssessmentProvider::reset);

  nb::class_<assesspy::CodeAssessmentProvider> provider(m, "CodeAssessmentProvider",
                                                        "The process-wide holder of the one code-assessment agent.");
  provider.def_static("get_instance", &assesspy::CodeAssessmentProvider::get_instance)
      .def_static("reset", &assesspy::CodeAssessmentProvider::reset)
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return assesspy::CodeAssessmentProvider::instance(); },
          [](nb::handle, nb::object value) { assesspy::CodeAssessmentProvider::instance() = value; });
  set_public_module(provider, "pellar_navlet.agent.providers.providers");
}

constexpr const char* kDocumentation = "pellar_navlet.agent.documentation_base_agent";
constexpr const char* kDocumentationAgents = "pellar_navlet.agent.implementations.pydantic_documentation_agents";

void bind_documentation(nb::module_& m) {
  m.attr("MAX_AGENT_RETRIES") = agentpy::kDocumentationRetries;
  nb::class_<agentpy::DocumentationOutput> output(m, "DocumentationOutput", "The technical and business documentation.");
  output.def(nb::init<std::string, std::string>(), nb::kw_only(), "technical"_a, "business"_a)
      .def_static("model_validate", &agentpy::DocumentationOutput::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationOutput::model_json_schema)
      .def_ro("technical", &agentpy::DocumentationOutput::technical)
      .def_ro("business", &agentpy::DocumentationOutput::business);
  set_public_module(output, kDocumentation);
  nb::class_<agentpy::DocumentationBuilderOutput> builder(m, "DocumentationBuilderOutput",
                                                          "The documentation of one section.");
  builder
      .def("__init__",
           [](agentpy::DocumentationBuilderOutput* self, nb::kwargs fields) {
             new (self) agentpy::DocumentationBuilderOutput(agentpy::DocumentationBuilderOutput::model_validate(fields));
           })
      .def_static("model_validate", &agentpy::DocumentationBuilderOutput::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationBuilderOutput::model_json_schema)
      .def_ro("documentation", &agentpy::DocumentationBuilderOutput::documentation);
  set_public_module(builder, kDocumentation);
  nb::class_<agentpy::DocumentationDeps> deps(m, "DocumentationDeps", nb::type_slots(gc_slots<agentpy::DocumentationDeps>),
                                              "The code to document and its scan result.");
  deps.def(nb::init<std::string, nb::object>(), nb::kw_only(), "code"_a, "scan_results"_a.none())
      .def_ro("code", &agentpy::DocumentationDeps::code)
      .def_ro("scan_results", &agentpy::DocumentationDeps::scan_results);
  set_public_module(deps, kDocumentation);
  m.def("add_code", &agentpy::add_code, "ctx"_a);
  m.def("add_metadata", &agentpy::add_metadata, "ctx"_a);
  m.def("extract_text", &agentpy::extract_text, "res"_a);

  nb::class_<agentpy::AbstractDocumentationAgent> base(
      m, "AbstractDocumentationAgent", nb::type_slots(gc_slots<agentpy::AbstractDocumentationAgent>),
      "Writes the technical and business documentation of a script.");
  base.def(
          "__init__",
          [](nb::pointer_and_handle<agentpy::AbstractDocumentationAgent> self, nb::handle api_key,
             nb::handle model_name, nb::handle system_prompt, int retries, double temperature) {
            new (self.p) agentpy::AbstractDocumentationAgent();
            nb::inst_mark_ready(self.h);
            agentpy::init_documentation_agent(self.h, api_key, model_name, system_prompt, retries, temperature);
          },
          "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
          "max_query_retries"_a = agentpy::kDocumentationRetries, "temperature"_a = 0.0)
      .def_ro("business_agent", &agentpy::AbstractDocumentationAgent::business_agent)
      .def_ro("technical_agent", &agentpy::AbstractDocumentationAgent::technical_agent)
      .def("technical_query_tool", &agentpy::technical_query_tool, "deps"_a)
      .def("business_query_tool", &agentpy::business_query_tool, "deps"_a)
      .def("get_model", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "api_key"_a,
           "model_name"_a, "settings"_a)
      .def("get_default_model_name", [](nb::handle) { return nb::none(); })
      .def("generate_documentation_sync", &agentpy::generate_documentation_sync, "deps"_a)
      .def("generate_documentation", &agentpy::generate_documentation, "deps"_a)
      .def("_section_query_tool",
           [](nb::handle, nb::object agent, std::vector<std::string> focus, nb::object deps) {
             return agentpy::section_query(std::move(agent), std::move(focus), std::move(deps));
           },
           "agent"_a, "focus_list"_a, "deps"_a);
  common::py::declare_abstract(base, {"get_model", "get_default_model_name"});
  set_public_module(base, kDocumentation);
}

template <class T>
void bind_documentation_vendor(nb::module_& m, const char* name, const char* doc,
                               nb::object (*make)(const std::string&, const std::string&, nb::handle),
                               const char* default_model) {
  nb::class_<T, agentpy::AbstractDocumentationAgent> cls(
      m, name, nb::type_slots(gc_slots<agentpy::AbstractDocumentationAgent>), doc);
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<T> self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
            int retries, double temperature) {
           new (self.p) T();
           nb::inst_mark_ready(self.h);
           agentpy::init_documentation_agent(self.h, api_key, model_name, system_prompt, retries, temperature);
         },
         "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
         "max_query_retries"_a = agentpy::kDocumentationRetries, "temperature"_a = 0.0)
      .def("get_model", [make](nb::handle, const std::string& key, const std::string& model_name,
                               nb::handle settings) { return make(key, model_name, settings); },
           "api_key"_a, "model_name"_a, "settings"_a)
      .def("get_default_model_name", [default_model](nb::handle) { return std::string(default_model); });
  set_public_module(cls, kDocumentationAgents);
}

void bind_documentation_agents(nb::module_& m) {
  nb::class_<agentpy::PydanticDocumentationAgentProvider> provider(
      m, "PydanticDocumentationAgentProvider", "The process-wide holder of the one documentation agent.");
  provider.def_static("get_instance", &agentpy::PydanticDocumentationAgentProvider::get_instance)
      .def_static("reset", &agentpy::PydanticDocumentationAgentProvider::reset)
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return agentpy::PydanticDocumentationAgentProvider::instance(); },
          [](nb::handle, nb::object value) { agentpy::PydanticDocumentationAgentProvider::instance() = value; });
  set_public_module(provider, kDocumentationAgents);
  bind_documentation_vendor<agentpy::PydanticOpenAIDocumentationAgent>(
      m, "PydanticOpenAIDocumentationAgent", "OpenAI documentation agent.", &impl::openai_model, "gpt-4o");
  bind_documentation_vendor<agentpy::PydanticGoogleDocumentationAgent>(
      m, "PydanticGoogleDocumentationAgent", "Google documentation agent.", &impl::google_model, "gemini-2.5-pro");
  bind_documentation_vendor<agentpy::PydanticAnthropicDocumentationAgent>(
      m, "PydanticAnthropicDocumentationAgent", "Anthropic documentation agent.", &impl::anthropic_model,
      "claude-sonnet-4-5");
  agentpy::DocumentationAgents::classes() =
      impl::VendorClasses{m.attr("PydanticGoogleDocumentationAgent"), m.attr("PydanticOpenAIDocumentationAgent"),
                          m.attr("PydanticAnthropicDocumentationAgent")};
  impl::register_provider_reset(&agentpy::PydanticDocumentationAgentProvider::reset);
}

void bind_base_agent_h(nb::module_& m) {
  nb::class_<impl::BaseAgent> base(m, "BaseAgent", "The plain base of the looping documentation agents.");
  base.def(nb::init<>());
  set_public_module(base, "pellar_navlet.agent.base_agent_h");
}

void bind_documentation_looping_agent(nb::module_& m) {
  constexpr const char* kLooping = "pellar_navlet.agent.implementations.documentation_looping_agent";
  nb::class_<impl::LoopingDocumentationOutput> output(m, "DocumentationOutput", "The technical and business documentation.");
  output
      .def_static("model_validate",
                  [](nb::handle value) {
                    impl::LoopingDocumentationOutput out;
                    static_cast<agentpy::DocumentationOutput&>(out) = agentpy::DocumentationOutput::model_validate(value);
                    return out;
                  }, "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationOutput::model_json_schema)
      .def_ro("technical", &impl::LoopingDocumentationOutput::technical)
      .def_ro("business", &impl::LoopingDocumentationOutput::business);
  set_public_module(output, kLooping);
  nb::class_<impl::LoopingDocumentationBuilderOutput> builder(m, "DocumentationBuilderOutput",
                                                              "The notes of one section.");
  builder
      .def_static("model_validate",
                  [](nb::handle value) {
                    impl::LoopingDocumentationBuilderOutput out;
                    static_cast<agentpy::DocumentationBuilderOutput&>(out) =
                        agentpy::DocumentationBuilderOutput::model_validate(value);
                    return out;
                  }, "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationBuilderOutput::model_json_schema)
      .def_ro("documentation", &impl::LoopingDocumentationBuilderOutput::documentation);
  set_public_module(builder, kLooping);
  nb::class_<impl::DocumentationBuilderGoogleAgent, impl::BaseAgent> notes(
      m, "_DocumentaionBuilderGoogleAgent", nb::type_slots(gc_slots<impl::DocumentationBuilderGoogleAgent>),
      "Writes bullet-point notes on one documentation section at a time.");
  notes
      .def(
          "__init__",
          [](impl::DocumentationBuilderGoogleAgent* self, const std::string& api_key, const std::string& agent,
             nb::handle system_prompt, int retries) {
            new (self) impl::DocumentationBuilderGoogleAgent();
            impl::init_notes_agent(*self, api_key, agent, system_prompt, retries);
          },
          "api_key"_a, "agent"_a = "gemini-2.5-pro", "system_prompt"_a.none() = nb::none(), "max_query_retries"_a = 1)
      .def_rw("agent", &impl::DocumentationBuilderGoogleAgent::agent)
      .def_rw("max_query_retries", &impl::DocumentationBuilderGoogleAgent::max_query_retries)
      .def("_run_business_query", [](nb::handle self, const std::string& code, nb::handle sr) {
        return impl::run_section(self, "Businesss", code, sr); }, "code"_a, "sr"_a)
      .def("_run_technical_query", [](nb::handle self, const std::string& code, nb::handle sr) {
        return impl::run_section(self, "Technical", code, sr); }, "code"_a, "sr"_a)
      .def("_run_governance_query", [](nb::handle self, const std::string& code, nb::handle sr) {
        return impl::run_section(self, "Governance", code, sr); }, "code"_a, "sr"_a)
      .def("_choose_query", &impl::choose_query, "code"_a, "sr"_a, "section"_a)
      .def("_get_terminal_nodes", [](nb::handle, nb::handle scan) { return impl::terminal_nodes(scan); },
           "scan_results"_a)
      .def("looping_query", &impl::looping_query, "code"_a, "scan_results"_a);
  notes.attr("_system_prompt") = impl::kNotesSystemPrompt;
  set_public_module(notes, kLooping);
  nb::class_<impl::DocumentationLoopingAgent, impl::BaseAgent> looping(
      m, "DocumentationLoopingAgent", nb::type_slots(gc_slots<impl::DocumentationLoopingAgent>),
      "Writes the technical and business documentation from section notes.");
  looping
      .def(
          "__init__",
          [](impl::DocumentationLoopingAgent* self, const std::string& api_key, const std::string& agent,
             nb::handle system_prompt, int retries) {
            new (self) impl::DocumentationLoopingAgent();
            impl::init_looping_agent(*self, api_key, agent, system_prompt, retries);
          },
          "api_key"_a, "agent"_a = "gemini-2.5-pro", "system_prompt"_a.none() = nb::none(), "max_query_retries"_a = 1)
      .def_ro("api_key", &impl::DocumentationLoopingAgent::api_key)
      .def_rw("agent", &impl::DocumentationLoopingAgent::agent)
      .def_rw("max_query_retries", &impl::DocumentationLoopingAgent::max_query_retries)
      .def("_final_query", [](nb::handle self, const std::string& code, nb::handle results) {
        return impl::final_query(self, code, results, nb::handle()); }, "code"_a, "results_dict"_a)
      .def("_final_feedback_query", [](nb::handle self, const std::string& code, nb::handle results,
                                       nb::handle feedback) { return impl::final_query(self, code, results, feedback); },
           "code"_a, "results_dict"_a, "feedback_details"_a)
      .def("query", [](nb::handle self, const std::string& code, nb::handle scan) {
        return impl::documentation_query(self, code, scan, nb::handle()); }, "code"_a, "scan_results"_a)
      .def("feedback_query", [](nb::handle self, const std::string& code, nb::handle scan, nb::handle feedback) {
        return impl::documentation_query(self, code, scan, feedback); }, "code"_a, "scan_results"_a,
           "feedback_details"_a);
  looping.attr("_system_prompt") = impl::kFinalSystemPrompt;
  set_public_module(looping, kLooping);
  struct PydanticAIAgentProvider {};
  nb::class_<PydanticAIAgentProvider> provider(m, "PydanticAIAgentProvider",
                                               "The process-wide holder of the one looping documentation agent.");
  provider.def_static("get_instance", []() {
        return impl::looping_agent_instance(nb::borrow(nb::type<impl::DocumentationLoopingAgent>()));
      })
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return impl::looping_agent_slot(); },
          [](nb::handle, nb::handle value) { impl::looping_agent_slot() = nb::borrow(value); }, nb::arg("cls"),
          nb::arg("value").none());
  set_public_module(provider, kLooping);
}

void bind_prompt_utils(nb::module_& m) {
  using agent::prompts::py::PromptLoader;
  nb::object typing = common::py::cached_module("typing");
  nb::dict fields;
  nb::object text = common::py::cached_module("builtins").attr("str");
  fields["system"] = text;
  fields["user"] = text;
  nb::object agent_prompts = typing.attr("TypedDict")("AgentPrompts", fields);
  agent_prompts.attr("__module__") = kPromptUtils;
  agent_prompts.attr("__doc__") = "The templates of one agent: `system` sets its behaviour, `user` carries the request.";
  m.attr("AgentPrompts") = agent_prompts;
  m.attr("PromptStorage") = common::py::cached_module("builtins").attr("dict")[nb::make_tuple(text, agent_prompts)];

  nb::class_<PromptLoader> loader(m, "PromptLoader", nb::type_slots(gc_slots<PromptLoader>),
                                  "Loads one packaged YAML file of prompt templates and renders its templates.");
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

template <class T>
void reconciliation_init(nb::class_<T, agentpy::AbstractCodeFixReconciliationAgent>& cls) {
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::handle api_key, const std::string& filename, nb::handle model_name,
         nb::handle system_prompt, int retries, double temperature) {
        new (self.p) T();
        nb::inst_mark_ready(self.h);
        agentpy::init_reconciliation_agent(self.h, api_key, filename, model_name, system_prompt, retries, temperature);
      },
      "api_key"_a, "prompt_template_filename"_a = "reconciliation_prompts.yml", "model_name"_a.none() = nb::none(),
      "system_prompt"_a.none() = nb::none(), "max_query_retries"_a = agentpy::kReconciliationMaxRetries,
      "temperature"_a = 0.0);
}

void bind_reconciliation(nb::module_& m) {
  m.attr("MAX_AGENT_RETRIES") = agentpy::kReconciliationMaxRetries;
  m.attr("MAX_CATEGORIES_IN_PREVIEW") = agentpy::kMaxCategoriesInPreview;
  m.attr("logger") = common::py::cached_module("logging").attr("getLogger")(agentpy::kReconciliationLogger);

  using agentpy::CodeReconciliationContext;
  nb::class_<CodeReconciliationContext> context(m, "CodeReconciliationContext",
                                                nb::type_slots(gc_slots<CodeReconciliationContext>),
                                                "The dependency record of one reconciliation run.");
  context
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object>(), nb::kw_only(),
           "original_code"_a.none(), "code_fix_region"_a.none(), "single_code_fixes"_a.none(),
           "dataset_metadata"_a.none(), "code_scan_results"_a.none())
      .def_rw("original_code", &CodeReconciliationContext::original_code, nb::arg("value").none())
      .def_rw("code_fix_region", &CodeReconciliationContext::code_fix_region, nb::arg("value").none())
      .def_rw("single_code_fixes", &CodeReconciliationContext::single_code_fixes, nb::arg("value").none())
      .def_rw("dataset_metadata", &CodeReconciliationContext::dataset_metadata, nb::arg("value").none())
      .def_rw("code_scan_results", &CodeReconciliationContext::code_scan_results, nb::arg("value").none())
      .def("__repr__", &CodeReconciliationContext::repr);
  set_public_module(context, kReconciliation);

  using agentpy::ReconciledSingleCodeFix;
  nb::class_<ReconciledSingleCodeFix> reconciled(m, "ReconciledSingleCodeFix");
  reconciled
      .def("__init__",
           [](ReconciledSingleCodeFix* self, nb::kwargs fields) {
             new (self) ReconciledSingleCodeFix(ReconciledSingleCodeFix::model_validate(fields));
           })
      .def_static("model_validate", &ReconciledSingleCodeFix::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &ReconciledSingleCodeFix::model_json_schema)
      .def_ro("object_id", &ReconciledSingleCodeFix::object_id)
      .def_ro("code_fix", &ReconciledSingleCodeFix::code_fix)
      .def_ro("code_fix_description", &ReconciledSingleCodeFix::code_fix_description)
      .def_ro("reconciliation_description", &ReconciledSingleCodeFix::reconciliation_description)
      .def("model_dump", &ReconciledSingleCodeFix::model_dump)
      .def(nb::self == nb::self)
      .def("__repr__", &ReconciledSingleCodeFix::repr);
  reconciled.attr("__doc__") = nb::none();
  set_public_module(reconciled, kReconciliation);

  using agentpy::AbstractCodeFixReconciliationAgent;
  nb::class_<AbstractCodeFixReconciliationAgent> base(m, "AbstractCodeFixReconciliationAgent",
                                                      nb::type_slots(gc_slots<AbstractCodeFixReconciliationAgent>),
                                                      "Abstract Base class for code fix agents.");
  base.def(
          "__init__",
          [](nb::pointer_and_handle<AbstractCodeFixReconciliationAgent> self, nb::handle api_key,
             const std::string& filename, nb::handle model_name, nb::handle system_prompt, int retries,
             double temperature) {
            new (self.p) AbstractCodeFixReconciliationAgent();
            nb::inst_mark_ready(self.h);
            agentpy::init_reconciliation_agent(self.h, api_key, filename, model_name, system_prompt, retries,
                                               temperature);
          },
          "api_key"_a, "prompt_template_filename"_a = "reconciliation_prompts.yml", "model_name"_a.none() = nb::none(),
          "system_prompt"_a.none() = nb::none(), "max_query_retries"_a = agentpy::kReconciliationMaxRetries,
          "temperature"_a = 0.0)
      .def_rw("prompt_loader", &AbstractCodeFixReconciliationAgent::prompt_loader)
      .def_rw("agent", &AbstractCodeFixReconciliationAgent::agent)
      .def("code_fixes_instructions", [](nb::handle, nb::handle ctx) { return agentpy::code_fixes_instructions(ctx); },
           "ctx"_a, "The proposed fixes, as an XML list.")
      .def("summarize_dataset_metadata",
           [](nb::handle, nb::handle ctx) { return agentpy::summarize_reconciliation_dataset(ctx); }, "ctx"_a,
           "A summary of the dataset the fixes touch.")
      .def_static("validate_output", &agentpy::validate_reconciled_output, "ctx"_a, "output"_a)
      .def("get_model", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "api_key"_a,
           "model_name"_a, "settings"_a)
      .def("get_default_model_name", [](nb::handle) { return nb::none(); })
      .def("run_sync", &agentpy::reconciliation_run_sync, "code_context"_a)
      .def("run", &agentpy::reconciliation_run, "code_context"_a);
  common::py::declare_abstract(base, {"get_model", "get_default_model_name"});
  set_public_module(base, kReconciliation);
}

template <class T>
void bind_reconciliation_vendor(nb::module_& m, const char* name, const char* doc,
                                nb::object (*make)(const std::string&, const std::string&, nb::handle),
                                const char* default_model, const char* provider) {
  nb::class_<T, agentpy::AbstractCodeFixReconciliationAgent> cls(
      m, name, nb::type_slots(gc_slots<agentpy::AbstractCodeFixReconciliationAgent>), doc);
  reconciliation_init(cls);
  cls.def("get_model", [make](nb::handle, const std::string& key, const std::string& model_name,
                              nb::handle settings) { return make(key, model_name, settings); },
          "api_key"_a, "model_name"_a, "settings"_a)
      .def("get_default_model_name", [default_model](nb::handle) { return std::string(default_model); })
      .def("get_provider_name", [provider](nb::handle) { return std::string(provider); });
  set_public_module(cls, kReconciliationAgents);
}

void bind_reconciliation_agents(nb::module_& m) {
  bind_reconciliation_vendor<impl::PydanticOpenAICodeReconciliationAgent>(
      m, "PydanticOpenAICodeReconciliationAgent", "OpenAI AI Agent.", &impl::openai_model, "gpt-4o", "openai");
  bind_reconciliation_vendor<impl::PydanticGoogleCodeReconciliationAgent>(
      m, "PydanticGoogleCodeReconciliationAgent", "Google AI Agent.", &impl::google_model, "gemini-2.5-pro", "google");
  bind_reconciliation_vendor<impl::PydanticAnthropicCodeReconciliationAgent>(
      m, "PydanticAnthropicCodeReconciliationAgent", "Anthropic AI Agent.", &impl::anthropic_model,
      "claude-sonnet-4-5", "anthropic");
  impl::ReconciliationAgents::classes() = impl::VendorClasses{m.attr("PydanticGoogleCodeReconciliationAgent"),
                                                              m.attr("PydanticOpenAICodeReconciliationAgent"),
                                                              m.attr("PydanticAnthropicCodeReconciliationAgent")};
  impl::register_provider_reset(&impl::PydanticCodeReconciliationAgentProvider::reset);

  using Provider = impl::PydanticCodeReconciliationAgentProvider;
  nb::class_<Provider> provider(m, "PydanticCodeReconciliationAgentProvider",
                                "The process-wide holder of the one reconciliation agent.");
  provider.def_static("get_instance", &Provider::get_instance)
      .def_static("reset", &Provider::reset)
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return Provider::instance(); },
          [](nb::handle, nb::object value) { Provider::instance() = value; });
  set_public_module(provider, kReconciliationAgents);
}

void bind_agent_utils(nb::module_& m) {
  m.attr("logger") = common::py::cached_module("logging").attr("getLogger")(agentpy::kCodeFixChainLogger);
  using agentpy::SingleCodeFixWithOrigin;
  nb::class_<SingleCodeFixWithOrigin, agentpy::SingleCodeFix> record(
      m, "SingleCodeFixWithOrigin", nb::type_slots(gc_slots<SingleCodeFixWithOrigin>));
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
  record.attr("__doc__") = nb::none();
  set_public_module(record, kAgentUtils);

  m.def("_get_codefix_region_for_state", &agentpy::codefix_region_for_state, "dataset_state"_a,
        "source_code"_a.none() = nb::none(),
        "The region of the statement that produced the state, from the state's own line.");
  m.def("_extract_code_fix_regions_and_metadata", &agentpy::extract_code_fix_regions_and_metadata, nb::kw_only(),
        "dataset_state"_a, "terminal_features_set"_a.none(), "rca_test_results"_a.none(),
        "source_code"_a.none() = nb::none());
  m.def("_prepare_code_fix_agent_queries", &agentpy::prepare_code_fix_agent_queries, nb::kw_only(), "agent"_a,
        "source_code"_a, "scan_results"_a, "rca_results_list"_a);
  m.def("run_agent_code_fix", &agentpy::run_agent_code_fix, "scan_results"_a.none(), "source_code"_a, "issues"_a,
        "agent"_a.none() = nb::none(), "The proposed fixes of every failed test's blamed datasets, by dataset.");
  m.def("run_agent_code_fix_reconciliations", &agentpy::run_agent_code_fix_reconciliations, "scan_results"_a.none(),
        "source_code"_a, "code_fixes_by_state"_a, "agent"_a.none() = nb::none(), "One merged fix per dataset.");
  m.def("apply_reconciled_fixes", &agentpy::apply_reconciled_fixes, "src_code"_a, "scan_results"_a,
        "reconciled_code_fixes"_a, "The source with every reconciled fix written over its dataset's region.");
}

void bind_base_agent(nb::module_& m) {
  namespace single = agentpy::single_fix;
  nb::object invalid = new_exception(m, "pellar_navlet.agent.base_agent.InvalidPythonCodeError",
                                     "Exception raised when the Agent is unable to generate valid Python code.",
                                     PyExc_ValueError);
  single::set_invalid_python_code_error_type(invalid);

  nb::class_<single::FullCodeContext> context(m, "FullCodeContext", nb::type_slots(gc_slots<single::FullCodeContext>));
  context
      .def(nb::init<nb::object, std::int64_t, std::int64_t, std::int64_t, std::int64_t, nb::object, nb::object>(),
           nb::kw_only(), "original_code"_a.none(), "start_line"_a, "start_column"_a, "end_line"_a, "end_column"_a,
           "test_result_metadata"_a.none(), "dataset_metadata"_a.none())
      .def_rw("original_code", &single::FullCodeContext::original_code, nb::arg("value").none())
      .def_rw("start_line", &single::FullCodeContext::start_line)
      .def_rw("start_column", &single::FullCodeContext::start_column)
      .def_rw("end_line", &single::FullCodeContext::end_line)
      .def_rw("end_column", &single::FullCodeContext::end_column)
      .def_rw("test_result_metadata", &single::FullCodeContext::test_result_metadata, nb::arg("value").none())
      .def_rw("dataset_metadata", &single::FullCodeContext::dataset_metadata, nb::arg("value").none())
      .def("__repr__", &single::FullCodeContext::repr);
  context.attr("__doc__") = nb::none();
  set_public_module(context, kBaseAgent);

  nb::class_<single::CodeFixOutput> output(m, "CodeFixOutput", agent::kSingleFixOutputDescription);
  output
      .def("__init__",
           [](single::CodeFixOutput* self, nb::kwargs fields) {
             new (self) single::CodeFixOutput(single::CodeFixOutput::model_validate(fields));
           })
      .def_static("model_validate", &single::CodeFixOutput::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &single::CodeFixOutput::model_json_schema)
      .def_ro("fixed_code", &single::CodeFixOutput::fixed_code)
      .def_ro("fix_description", &single::CodeFixOutput::fix_description)
      .def("model_dump", &single::CodeFixOutput::model_dump)
      .def(nb::self == nb::self)
      .def("__repr__", &single::CodeFixOutput::repr);
  set_public_module(output, kBaseAgent);

  nb::class_<single::AbstractCodeFixAgent> base(m, "AbstractCodeFixAgent",
                                                nb::type_slots(gc_slots<single::AbstractCodeFixAgent>),
                                                "Abstract Base class for code fix agents.");
  base.def(
          "__init__",
          [](nb::pointer_and_handle<single::AbstractCodeFixAgent> self, nb::handle api_key, nb::handle model_name,
             nb::handle system_prompt, int retries, double temperature) {
            new (self.p) single::AbstractCodeFixAgent();
            nb::inst_mark_ready(self.h);
            single::init_single_fix_agent(self.h, api_key, model_name, system_prompt, retries, temperature);
          },
          "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
          "max_query_retries"_a = 2, "temperature"_a = 0.0)
      .def_rw("agent", &single::AbstractCodeFixAgent::agent)
      .def("summarize_test_metadata", [](nb::handle, nb::handle ctx) { return single::summarize_test_metadata(ctx); },
           "ctx"_a)
      .def("summarize_dataset_metadata",
           [](nb::handle, nb::handle ctx) { return single::summarize_dataset_metadata(ctx); }, "ctx"_a)
      .def_static("validate_output", &single::validate_output, "ctx"_a, "output"_a)
      .def("get_model", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "api_key"_a,
           "model_name"_a, "settings"_a,
           "Get a model based on the provided API key, model name, and settings.")
      .def("get_default_model_name", [](nb::handle) { return nb::none(); })
      .def("get_provider_name", [](nb::handle) { return nb::none(); })
      .def("query", &single::query, "prompt"_a, "code_context"_a);
  common::py::declare_abstract(base, {"get_model", "get_default_model_name", "get_provider_name"});
  set_public_module(base, kBaseAgent);
}

}  // namespace

void bind_agent(nb::module_& root) {
  nb::module_ package = def_submodule(root, "agent");
  nb::module_ llm = def_submodule(package, "llm");
  bind_llm(llm);
  nb::module_ prompts = def_submodule(package, "prompts");
  bind_prompts(prompts);
  nb::module_ prompt_utils = def_submodule(prompts, "utils");
  bind_prompt_utils(prompt_utils);
  nb::module_ code_fix = def_submodule(package, "code_fix_base_agent");
  bind_code_fix(code_fix);
  nb::module_ implementations = def_submodule(package, "implementations");
  nb::module_ pydantic_agent = def_submodule(implementations, "pydantic_agent");
  bind_pydantic_agent(pydantic_agent);
  nb::module_ reconciliation = def_submodule(package, "code_reconciliation_base_agent");
  bind_reconciliation(reconciliation);
  nb::module_ reconciliation_agents = def_submodule(implementations, "code_reconciliation_agents");
  bind_reconciliation_agents(reconciliation_agents);
  nb::module_ agent_utils = def_submodule(package, "agent_utils");
  bind_agent_utils(agent_utils);
  nb::module_ base_agent = def_submodule(package, "base_agent");
  bind_base_agent(base_agent);
  nb::module_ documentation = def_submodule(package, "documentation_base_agent");
  bind_documentation(documentation);
  nb::module_ base_agent_h = def_submodule(package, "base_agent_h");
  bind_base_agent_h(base_agent_h);
  nb::module_ looping = def_submodule(implementations, "documentation_looping_agent");
  bind_documentation_looping_agent(looping);
  nb::module_ documentation_agents = def_submodule(implementations, "pydantic_documentation_agents");
  bind_documentation_agents(documentation_agents);
  nb::module_ assessment = def_submodule(implementations, "code_assessment_agents");
  bind_code_assessment(assessment);
  // The chat's module holds an agent and its records, so it is made once the agent
  // layer is bound.
  nb::module_ request_handlers = nb::borrow<nb::module_>(root.attr("engine").attr("daemons").attr("request_handlers"));
  nb::module_ chat_handler = def_submodule(request_handlers, "chat_handler");
  engine::daemons::request_handlers::py::define_chat_handler(
      chat_handler, "pellar_navlet.engine.daemons.request_handlers.chat_handler");
}

}  // namespace pellar::bindings
