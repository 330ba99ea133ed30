/*
 * Exposes the batch splitter, the report record, the looping review agents and their provider to
 * Python. The abstract agent is bound first, then the three vendor classes derive from it through
 * `bind_looping_vendor`, and last the finished classes are handed to the C++ side for the provider
 * to draw on. That order matters, because nanobind needs a base type to be registered before a
 * class derives from it, and the vendor classes are fetched back from the module by name.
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
#include <nanobind/operators.h>

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "bindings/agent/agent_binders.hpp"

// The code-assessment agents.

namespace pellar::bindings::agent_code_assessment_bind {
namespace {

namespace impl = agent::implementations::py;
using common::py::gc_slots;

}  // namespace

namespace assess = agent::implementations::code_assessment_agents;
namespace assesspy = agent::implementations::code_assessment_agents::py;
constexpr const char* kAssessment = "pellar_navlet.agent.implementations.code_assessment_agents.code_looping_agents";

namespace {

// Binds one vendor's agent. The vendors differ in the function that makes the model and in the
// default model name; the review behaviour comes from the base class. T needs a default
// constructor and must derive from the abstract agent.
template <class T>
void bind_looping_vendor(nb::module_& m, const char* name, const char* doc,
                         nb::object (*make)(const std::string&, const std::string&, nb::handle),
                         const char* default_model) {
  // The garbage-collection slots are those of the base, so they suit a T that adds no
  // Python-owning members of its own.
  nb::class_<T, assesspy::AbstractBaseCodeLoopingAgent> cls(
      m, name, nb::type_slots(gc_slots<assesspy::AbstractBaseCodeLoopingAgent>), doc);
  // `make` is captured by value, because the constructor runs long after this function has
  // returned.
  cls.def(
      "__init__",
      [make](T* self, const std::string& api_key, const std::string& model_name, nb::handle custom_system_prompt,
             int retries) {
        // nanobind hands `__init__` raw storage, so the C++ object has to be constructed before
        // `init_looping_agent` fills it in.
        new (self) T();
        nb::object model = make(api_key, model_name, nb::none());
        assesspy::init_looping_agent(*self, model, custom_system_prompt, retries);
      },
      "api_key"_a, "model_name"_a = default_model, "custom_system_prompt"_a.none() = nb::none(),
      "max_query_retries"_a = 1);
  set_public_module(cls, kAssessment);
}

}  // namespace

void bind_code_assessment(nb::module_& m) {
  m.def(
      "batch_code",
      [](const std::string& code, std::int64_t batch_size) {
        // The two parts of the result are returned as a plain tuple, batches first and line
        // numbers second, so Python callers unpack them by position.
        assess::CodeBatches cut = assess::batch_code(code, batch_size);
        return nb::make_tuple(nb::cast(cut.batches), nb::cast(cut.line_numbers));
      },
      "code"_a, "batch_size"_a, "Split code into batches while preserving code structure.");

  nb::class_<assesspy::CodeReportOutput> report(m, "CodeReportOutput", assesspy::kCodeReportDoc);
  report
      .def("__init__",
           [](assesspy::CodeReportOutput* self, nb::kwargs fields) {
             // Validation runs before the placement new takes its result, so a refused field
             // raises while the storage is still untouched. Keywords thus pass the same checks as
             // `model_validate`.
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
  // One read-only property is made per entry of `kReportFields`. The getter captures the index by
  // value, so entry 0 supplies the name and `values[0]` the content; the two sequences must keep
  // the same order.
  for (std::size_t i = 0; i < assesspy::kReportFields.size(); ++i) {
    report.def_prop_ro(assesspy::kReportFields[i].name,
                       [i](const assesspy::CodeReportOutput& self) { return self.values[i]; });
  }
  set_public_module(report, "pellar_navlet.agent.implementations.code_assessment_agents.code_report_output");

  nb::class_<assesspy::AbstractBaseCodeLoopingAgent> base(
      m, "AbstractBaseCodeLoopingAgent", nb::type_slots(gc_slots<assesspy::AbstractBaseCodeLoopingAgent>),
      "Reviews a script batch by batch into one code-quality report.");
  // The abstract agent takes a finished model object, while the vendor classes build theirs from
  // an API key and model name. Both constructors end in `init_looping_agent` with the same default
  // of one retry.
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
  bind_looping_vendor<assesspy::AnthropicCodeLoopingAgent>(
      m, "AnthropicCodeLoopingAgent", "Anthropic code-assessment agent.", &impl::anthropic_model, "claude-sonnet-4-5");
  // The classes are listed by position as Google, OpenAI, Anthropic, the order used for the
  // code-fix agents too. They are looked up on the module, so the three registrations above must
  // already have run.
  assesspy::CodeAssessmentAgents::classes() = impl::VendorClasses{
      m.attr("GoogleCodeLoopingAgent"), m.attr("OpenAICodeLoopingAgent"), m.attr("AnthropicCodeLoopingAgent")};
  impl::register_provider_reset(&assesspy::CodeAssessmentProvider::reset);

  nb::class_<assesspy::CodeAssessmentProvider> provider(m, "CodeAssessmentProvider",
                                                        "The process-wide holder of the one code-assessment agent.");
  // `_instance` is a static property over the reference that `instance()` returns: reading gives
  // the held agent and assigning replaces it, so Python code can swap the agent without going
  // through `reset`.
  provider.def_static("get_instance", &assesspy::CodeAssessmentProvider::get_instance)
      .def_static("reset", &assesspy::CodeAssessmentProvider::reset)
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return assesspy::CodeAssessmentProvider::instance(); },
          [](nb::handle, nb::object value) { assesspy::CodeAssessmentProvider::instance() = value; });
  set_public_module(provider, "pellar_navlet.agent.providers.providers");
}

}  // namespace pellar::bindings::agent_code_assessment_bind
