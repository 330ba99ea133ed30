/*
 * Exposes the documentation agents to Python through nanobind, in four binder functions that fill
 * the modules they are given. Two families are bound: an abstract agent with three vendor
 * subclasses stamped out by one template, and a looping agent that works from per-section notes,
 * with its own output records. A Python call passes through a bound method or a thin lambda into
 * the free functions of agentpy and impl. nanobind needs a base class bound before its subclasses,
 * so bind_documentation must run before bind_documentation_agents, and bind_base_agent_h before
 * bind_documentation_looping_agent. The providers share process-wide state, which Python can read
 * and replace through `_instance`.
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

// The documentation agents, the looping documentation agent and its vendors.

namespace pellar::bindings::agent_documentation_bind {
namespace {

namespace agentpy = agent::py;
namespace impl = agent::implementations::py;
using common::py::gc_slots;

// The module names handed to set_public_module: this one for the records and the abstract agent,
// the next one for the vendor agents and their provider.
constexpr const char* kDocumentation = "pellar_navlet.agent.documentation_base_agent";
constexpr const char* kDocumentationAgents = "pellar_navlet.agent.implementations.pydantic_documentation_agents";

}  // namespace

void bind_documentation(nb::module_& m) {
  // The same constant is the default of max_query_retries in the constructors below. Those
  // defaults are fixed when the binding runs, so assigning a new MAX_AGENT_RETRIES to the module
  // from Python does not change them.
  m.attr("MAX_AGENT_RETRIES") = agentpy::kDocumentationRetries;
  nb::class_<agentpy::DocumentationOutput> output(m, "DocumentationOutput",
                                                  "The technical and business documentation.");
  // Both fields are strings, so keyword-only arguments keep a caller from swapping them by
  // position. The fields are read-only once the record is built, while model_validate takes any
  // object, None included, and leaves the judgement to the C++ check.
  output.def(nb::init<std::string, std::string>(), nb::kw_only(), "technical"_a, "business"_a)
      .def_static("model_validate", &agentpy::DocumentationOutput::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationOutput::model_json_schema)
      .def_ro("technical", &agentpy::DocumentationOutput::technical)
      .def_ro("business", &agentpy::DocumentationOutput::business);
  set_public_module(output, kDocumentation);
  nb::class_<agentpy::DocumentationBuilderOutput> builder(m, "DocumentationBuilderOutput",
                                                          "The documentation of one section.");
  // The constructor takes free keywords instead of typed parameters and sends them through
  // model_validate, so both ways of building the record apply the same checks. For example,
  // DocumentationBuilderOutput(documentation="x") validates the dict {"documentation": "x"}.
  builder
      .def("__init__",
           [](agentpy::DocumentationBuilderOutput* self, nb::kwargs fields) {
             // nanobind has allocated the memory but not constructed the object, hence the
             // placement new. If model_validate throws, no C++ object exists yet and the instance
             // stays unready, so no destructor runs on it.
             new (self)
                 agentpy::DocumentationBuilderOutput(agentpy::DocumentationBuilderOutput::model_validate(fields));
           })
      .def_static("model_validate", &agentpy::DocumentationBuilderOutput::model_validate, "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationBuilderOutput::model_json_schema)
      .def_ro("documentation", &agentpy::DocumentationBuilderOutput::documentation);
  set_public_module(builder, kDocumentation);
  // scan_results is an arbitrary Python object and may take part in a reference cycle, so the type
  // is given garbage-collector slots. The two output records above hold no such member in what
  // they expose and go without.
  nb::class_<agentpy::DocumentationDeps> deps(m, "DocumentationDeps",
                                              nb::type_slots(gc_slots<agentpy::DocumentationDeps>),
                                              "The code to document and its scan result.");
  // scan_results has no default: a caller without a scan must pass None explicitly, which
  // `.none()` permits.
  deps.def(nb::init<std::string, nb::object>(), nb::kw_only(), "code"_a, "scan_results"_a.none())
      .def_ro("code", &agentpy::DocumentationDeps::code)
      .def_ro("scan_results", &agentpy::DocumentationDeps::scan_results);
  set_public_module(deps, kDocumentation);
  m.def("add_code", &agentpy::add_code, "ctx"_a);
  m.def("add_metadata", &agentpy::add_metadata, "ctx"_a);
  m.def("extract_text", &agentpy::extract_text, "res"_a);

  nb::class_<agentpy::AbstractDocumentationAgent> base(m, "AbstractDocumentationAgent",
                                                       nb::type_slots(gc_slots<agentpy::AbstractDocumentationAgent>),
                                                       "Writes the technical and business documentation of a script.");
  // The constructor needs both views of the new instance: the pointer to build the C++ object in
  // place, and the Python handle to pass on. Only api_key is required; model_name and
  // system_prompt accept None and default to it.
  base.def(
          "__init__",
          [](nb::pointer_and_handle<agentpy::AbstractDocumentationAgent> self, nb::handle api_key,
             nb::handle model_name, nb::handle system_prompt, int retries, double temperature) {
            new (self.p) agentpy::AbstractDocumentationAgent();
            // nanobind refuses to convert an instance to its C++ type until it is marked ready,
            // which normally happens after `__init__` returns. The next call receives the Python
            // handle, so the mark has to come first. It must also stay after the placement new,
            // because a ready instance has its C++ destructor run when Python frees it.
            nb::inst_mark_ready(self.h);
            // Passing the handle rather than the C++ pointer keeps the actual Python object in
            // view, including a subclass and the methods it overrides.
            agentpy::init_documentation_agent(self.h, api_key, model_name, system_prompt, retries, temperature);
          },
          "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
          "max_query_retries"_a = agentpy::kDocumentationRetries, "temperature"_a = 0.0)
      .def_ro("business_agent", &agentpy::AbstractDocumentationAgent::business_agent)
      .def_ro("technical_agent", &agentpy::AbstractDocumentationAgent::technical_agent)
      .def("technical_query_tool", &agentpy::technical_query_tool, "deps"_a)
      .def("business_query_tool", &agentpy::business_query_tool, "deps"_a)
      .def(
          "get_model", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "api_key"_a,
          "model_name"_a, "settings"_a)
      .def("get_default_model_name", [](nb::handle) { return nb::none(); })
      .def("generate_documentation_sync", &agentpy::generate_documentation_sync, "deps"_a)
      .def("generate_documentation", &agentpy::generate_documentation, "deps"_a)
      .def(
          "_section_query_tool",
          [](nb::handle, nb::object agent, std::vector<std::string> focus, nb::object deps) {
            // self is dropped here: the query depends only on the agent, the focus list and the
            // deps passed in. The arguments were taken by value, so they can be moved on without
            // another copy.
            return agentpy::section_query(std::move(agent), std::move(focus), std::move(deps));
          },
          "agent"_a, "focus_list"_a, "deps"_a);
  // The two methods named here are the placeholders above that return None. The names must match
  // the bound ones exactly, and a subclass supplies the real versions, as
  // bind_documentation_vendor does.
  common::py::declare_abstract(base, {"get_model", "get_default_model_name"});
  set_public_module(base, kDocumentation);
}

namespace {

// Binds one vendor's agent class as a subclass of AbstractDocumentationAgent. Vendors differ only
// in the type T, the texts, the function that makes the model and the default model name. For
// PydanticOpenAIDocumentationAgent, get_default_model_name() returns "gpt-4o" and get_model(key,
// name, settings) calls impl::openai_model with those three values. T needs a default constructor.
template <class T>
void bind_documentation_vendor(nb::module_& m, const char* name, const char* doc,
                               nb::object (*make)(const std::string&, const std::string&, nb::handle),
                               const char* default_model) {
  // The slots are those of the base class, so they cover only the Python references held there. A
  // vendor type that gains Python members of its own needs slots instantiated for T instead.
  nb::class_<T, agentpy::AbstractDocumentationAgent> cls(
      m, name, nb::type_slots(gc_slots<agentpy::AbstractDocumentationAgent>), doc);
  // The constructor is repeated for each vendor because the placement new has to build a T, not
  // the base. The default_model pointer is captured without copying its text, so it must outlive
  // the class; the string literals passed below do.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<T> self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
            int retries, double temperature) {
           new (self.p) T();
           // As in the base constructor, the mark belongs between the construction and the call
           // that uses the handle.
           nb::inst_mark_ready(self.h);
           agentpy::init_documentation_agent(self.h, api_key, model_name, system_prompt, retries, temperature);
         },
         "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
         "max_query_retries"_a = agentpy::kDocumentationRetries, "temperature"_a = 0.0)
      .def(
          "get_model",
          [make](nb::handle, const std::string& key, const std::string& model_name, nb::handle settings) {
            // key and model_name arrive as C++ strings, so None is rejected with a TypeError
            // before this line. A default name therefore has to be filled in before get_model is
            // called.
            return make(key, model_name, settings);
          },
          "api_key"_a, "model_name"_a, "settings"_a)
      .def("get_default_model_name", [default_model](nb::handle) { return std::string(default_model); });
  set_public_module(cls, kDocumentationAgents);
}

}  // namespace

void bind_documentation_agents(nb::module_& m) {
  nb::class_<agentpy::PydanticDocumentationAgentProvider> provider(
      m, "PydanticDocumentationAgentProvider", "The process-wide holder of the one documentation agent.");
  // get_instance, reset and `_instance` are all static, so Python uses them on the class itself.
  // Assigning `_instance` writes into the holder that instance() returns, which lets a caller put
  // a ready-made agent in place.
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
  bind_documentation_vendor<agentpy::PydanticAnthropicDocumentationAgent>(m, "PydanticAnthropicDocumentationAgent",
                                                                          "Anthropic documentation agent.",
                                                                          &impl::anthropic_model, "claude-sonnet-4-5");
  // These lookups read the classes back from the module, so they must follow the three bindings
  // above; an earlier lookup would raise AttributeError. The values are matched by position,
  // Google, OpenAI, Anthropic, which is not the order in which the classes were bound.
  agentpy::DocumentationAgents::classes() =
      impl::VendorClasses{m.attr("PydanticGoogleDocumentationAgent"), m.attr("PydanticOpenAIDocumentationAgent"),
                          m.attr("PydanticAnthropicDocumentationAgent")};
  // Registers the same reset function that Python sees as
  // PydanticDocumentationAgentProvider.reset, so the holder can also be cleared from the C++ side.
  impl::register_provider_reset(&agentpy::PydanticDocumentationAgentProvider::reset);
}

// Both classes of the looping agent name this type as their base, so it has to be bound before
// them even though it exposes nothing but a constructor.
void bind_base_agent_h(nb::module_& m) {
  nb::class_<impl::BaseAgent> base(m, "BaseAgent", "The plain base of the looping documentation agents.");
  base.def(nb::init<>());
  set_public_module(base, "pellar_navlet.agent.base_agent_h");
}

void bind_documentation_looping_agent(nb::module_& m) {
  constexpr const char* kLooping = "pellar_navlet.agent.implementations.documentation_looping_agent";
  // nanobind ties one C++ type to one Python class, so a second Python class called
  // DocumentationOutput needs a C++ type of its own. It derives from agentpy::DocumentationOutput
  // in C++, but that base is not named here, so in Python the two classes are unrelated and
  // isinstance does not cross between them. No constructor is bound: Python builds one through
  // model_validate.
  nb::class_<impl::LoopingDocumentationOutput> output(m, "DocumentationOutput",
                                                      "The technical and business documentation.");
  output
      .def_static(
          "model_validate",
          [](nb::handle value) {
            impl::LoopingDocumentationOutput out;
            // Validation is borrowed from the base type and its result assigned to the base part
            // of `out`. Any field added to the derived type would keep its default value here and
            // need setting separately.
            static_cast<agentpy::DocumentationOutput&>(out) = agentpy::DocumentationOutput::model_validate(value);
            return out;
          },
          "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationOutput::model_json_schema)
      .def_ro("technical", &impl::LoopingDocumentationOutput::technical)
      .def_ro("business", &impl::LoopingDocumentationOutput::business);
  set_public_module(output, kLooping);
  nb::class_<impl::LoopingDocumentationBuilderOutput> builder(m, "DocumentationBuilderOutput",
                                                              "The notes of one section.");
  builder
      .def_static(
          "model_validate",
          [](nb::handle value) {
            impl::LoopingDocumentationBuilderOutput out;
            // The same base-part assignment as for DocumentationOutput above, with the same limit
            // on added fields.
            static_cast<agentpy::DocumentationBuilderOutput&>(out) =
                agentpy::DocumentationBuilderOutput::model_validate(value);
            return out;
          },
          "obj"_a.none())
      .def_static("model_json_schema", &agentpy::DocumentationBuilderOutput::model_json_schema)
      .def_ro("documentation", &impl::LoopingDocumentationBuilderOutput::documentation);
  set_public_module(builder, kLooping);
  nb::class_<impl::DocumentationBuilderGoogleAgent, impl::BaseAgent> notes(
      m, "_DocumentaionBuilderGoogleAgent", nb::type_slots(gc_slots<impl::DocumentationBuilderGoogleAgent>),
      "Writes bullet-point notes on one documentation section at a time.");
  // The three section methods all lead to run_section and differ only in the section text they
  // pass, while `_choose_query` takes the section from the caller. They hand over self as a Python
  // handle, not as a C++ reference.
  notes
      .def(
          "__init__",
          [](impl::DocumentationBuilderGoogleAgent* self, const std::string& api_key, const std::string& agent,
             nb::handle system_prompt, int retries) {
            new (self) impl::DocumentationBuilderGoogleAgent();
            // This call gets a C++ reference instead of the Python handle, so the instance need
            // not be marked ready first; nanobind does that once the constructor returns.
            impl::init_notes_agent(*self, api_key, agent, system_prompt, retries);
          },
          "api_key"_a, "agent"_a = "gemini-2.5-pro", "system_prompt"_a.none() = nb::none(), "max_query_retries"_a = 1)
      .def_rw("agent", &impl::DocumentationBuilderGoogleAgent::agent)
      .def_rw("max_query_retries", &impl::DocumentationBuilderGoogleAgent::max_query_retries)
      .def(
          "_run_business_query",
          [](nb::handle self, const std::string& code, nb::handle sr) {
            return impl::run_section(self, "Businesss", code, sr);
          },
          "code"_a, "sr"_a)
      .def(
          "_run_technical_query",
          [](nb::handle self, const std::string& code, nb::handle sr) {
            return impl::run_section(self, "Technical", code, sr);
          },
          "code"_a, "sr"_a)
      .def(
          "_run_governance_query",
          [](nb::handle self, const std::string& code, nb::handle sr) {
            return impl::run_section(self, "Governance", code, sr);
          },
          "code"_a, "sr"_a)
      .def("_choose_query", &impl::choose_query, "code"_a, "sr"_a, "section"_a)
      .def(
          "_get_terminal_nodes", [](nb::handle, nb::handle scan) { return impl::terminal_nodes(scan); },
          "scan_results"_a)
      .def("looping_query", &impl::looping_query, "code"_a, "scan_results"_a);
  // Set on the class, so all instances see one shared prompt unless an instance or subclass sets
  // its own.
  notes.attr("_system_prompt") = impl::kNotesSystemPrompt;
  set_public_module(notes, kLooping);
  nb::class_<impl::DocumentationLoopingAgent, impl::BaseAgent> looping(
      m, "DocumentationLoopingAgent", nb::type_slots(gc_slots<impl::DocumentationLoopingAgent>),
      "Writes the technical and business documentation from section notes.");
  // agent and max_query_retries can be reassigned from Python at any time, so C++ code cannot rely
  // on them still holding what the constructor stored. api_key is read-only.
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
      .def(
          "_final_query",
          [](nb::handle self, const std::string& code, nb::handle results) {
            // A null handle, which is not the same as Python's None, stands for a query without
            // feedback. The feedback variant below cannot produce it, since feedback_details is a
            // required argument, and without `.none()` nanobind turns None away.
            return impl::final_query(self, code, results, nb::handle());
          },
          "code"_a, "results_dict"_a)
      .def(
          "_final_feedback_query",
          [](nb::handle self, const std::string& code, nb::handle results, nb::handle feedback) {
            return impl::final_query(self, code, results, feedback);
          },
          "code"_a, "results_dict"_a, "feedback_details"_a)
      .def(
          "query",
          [](nb::handle self, const std::string& code, nb::handle scan) {
            // query and feedback_query share documentation_query in the same way, with the null
            // handle marking the run that has no feedback.
            return impl::documentation_query(self, code, scan, nb::handle());
          },
          "code"_a, "scan_results"_a)
      .def(
          "feedback_query",
          [](nb::handle self, const std::string& code, nb::handle scan, nb::handle feedback) {
            return impl::documentation_query(self, code, scan, feedback);
          },
          "code"_a, "scan_results"_a, "feedback_details"_a);
  looping.attr("_system_prompt") = impl::kFinalSystemPrompt;
  set_public_module(looping, kLooping);
  // An empty local type that exists only to give nanobind something to bind the class to. The
  // agent itself lives in looping_agent_slot(), not in an instance of this type.
  struct PydanticAIAgentProvider {};
  nb::class_<PydanticAIAgentProvider> provider(m, "PydanticAIAgentProvider",
                                               "The process-wide holder of the one looping documentation agent.");
  // get_instance looks up the Python class of DocumentationLoopingAgent when called, which works
  // because that class is bound above. `_instance` reads and writes the shared slot, and None may
  // be assigned to it. The setter names `cls` although it ignores it, because nanobind wants
  // annotations for all arguments or for none.
  provider
      .def_static(
          "get_instance",
          []() { return impl::looping_agent_instance(nb::borrow(nb::type<impl::DocumentationLoopingAgent>())); })
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return impl::looping_agent_slot(); },
          [](nb::handle, nb::handle value) { impl::looping_agent_slot() = nb::borrow(value); }, nb::arg("cls"),
          nb::arg("value").none());
  set_public_module(provider, kLooping);
}

}  // namespace pellar::bindings::agent_documentation_bind
