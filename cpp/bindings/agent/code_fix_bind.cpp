/*
 * Binds three agent families to Python: the multi-fix agents, the reconciliation agents and the
 * single-fix base agent. Shared templates supply the constructors, record methods and vendor model
 * operations, so a change in one of them reaches several classes. An abstract class is bound with
 * model operations that return None, and vendor classes then replace these with real ones. Each
 * abstract binder must therefore run before the vendor binder that derives from it. The vendor
 * binders finish by storing their classes on the C++ side for a process-wide provider.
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

#include <concepts>

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "bindings/agent/agent_binders.hpp"

// The code-fix and reconciliation agents, their vendors and the base agent.

namespace pellar::bindings::agent_code_fix_bind {
namespace {

namespace agentpy = agent::py;
namespace impl = agent::implementations::py;
using common::py::gc_slots;

// These names are what Python shows as the home of the classes, passed to `set_public_module` once
// a class exists. They are independent of the native module that a binder fills.
constexpr const char* kCodeFix = "pellar_navlet.agent.code_fix_base_agent";
constexpr const char* kPydanticAgent = "pellar_navlet.agent.implementations.pydantic_agent";
constexpr const char* kReconciliation = "pellar_navlet.agent.code_reconciliation_base_agent";
constexpr const char* kReconciliationAgents = "pellar_navlet.agent.implementations.code_reconciliation_agents";
constexpr const char* kBaseAgent = "pellar_navlet.agent.base_agent";

}  // namespace

namespace {

using AgentInit = void (*)(nb::handle, nb::handle, nb::handle, nb::handle, int, double);

/// The constructor of a code-fix agent class: `init` builds the instance's agent.
template <class T, class... Base>
void def_agent_init(nb::class_<T, Base...>& cls, AgentInit init) {
  // `init` is captured by value, since constructor calls come after this helper has returned. Key,
  // model name and prompt stay untyped handles, and `.none()` lets the last two be None, which is
  // also their default; resolving them is left to `init`.
  cls.def(
      "__init__",
      [init](nb::pointer_and_handle<T> self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
             int retries, double temperature) {
        // The storage is raw at this point, so the C++ object is constructed first, then marked
        // ready, then initialised. `init` gets the Python handle rather than the C++ pointer,
        // which is what makes methods overridden in a Python subclass reachable from it.
        new (self.p) T();
        nb::inst_mark_ready(self.h);  // the constructor calls the instance's own methods
        init(self.h, api_key, model_name, system_prompt, retries, temperature);
      },
      "api_key"_a, "model_name"_a.none() = nb::none(), "system_prompt"_a.none() = nb::none(),
      "max_query_retries"_a = agentpy::kMaxAgentRetries, "temperature"_a = 0.0);
}

/// What every abstract code-fix agent class binds: its constructor, the agent it holds and
/// the model operations a subclass supplies (the base's own give no model).
template <class T>
void def_agent_base(nb::class_<T>& cls, AgentInit init, const char* get_model_doc) {
  def_agent_init(cls, init);
  // Accepts self and the three model arguments and ignores them. It gives the abstract class a
  // callable `get_model` with the same parameter names that the vendor classes use.
  const auto no_model = [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); };
  // The doc string is optional: `bind_code_fix` passes a null pointer and takes the second branch,
  // `bind_base_agent` passes a text and takes the first.
  if (get_model_doc != nullptr) {
    cls.def("get_model", no_model, "api_key"_a, "model_name"_a, "settings"_a, get_model_doc);
  } else {
    cls.def("get_model", no_model, "api_key"_a, "model_name"_a, "settings"_a);
  }
  cls.def_rw("agent", &T::agent).def("get_default_model_name", [](nb::handle) { return nb::none(); });
}

/// What every answer record binds: construction from keywords through `model_validate`,
/// `model_dump`, the repr and, where the record has them, its schema and equality.
template <class T>
void def_model_record(nb::class_<T>& cls) {
  // `model_validate` finishes before its result is placed in the raw storage, so a rejected field
  // raises with no half-built record left behind. Constructing from keywords and validating a
  // mapping therefore apply the same rules.
  cls.def("__init__", [](T* self, nb::kwargs fields) { new (self) T(T::model_validate(fields)); })
      .def_static("model_validate", &T::model_validate, "obj"_a.none())
      .def("model_dump", &T::model_dump)
      .def("__repr__", &T::repr);
  // The method is bound just when T offers a `model_json_schema` callable without arguments. If
  // that function gained a required parameter, this would still compile and the Python method
  // would quietly disappear.
  if constexpr (requires { T::model_json_schema(); }) cls.def_static("model_json_schema", &T::model_json_schema);
  // For a record without C++ equality, `==` in Python falls back to comparing identity, so two
  // equal-looking records differ.
  if constexpr (std::equality_comparable<T>) cls.def(nb::self == nb::self);
}

using ModelMaker = nb::object (*)(const std::string&, const std::string&, nb::handle);

/// The model operations of a vendor's agent class: its model, default model name and provider.
template <class T, class... Base>
void def_vendor_model(nb::class_<T, Base...>& cls, ModelMaker make, const char* default_model, const char* provider) {
  // The key and model name are typed as strings, so None is refused here and a default name has to
  // be chosen before the call. The name and provider getters capture bare pointers, so callers
  // must pass text that lives as long as the class, such as the string literals used below.
  cls.def(
         "get_model",
         [make](nb::handle, const std::string& key, const std::string& model_name, nb::handle settings) {
           return make(key, model_name, settings);
         },
         "api_key"_a, "model_name"_a, "settings"_a)
      .def("get_default_model_name", [default_model](nb::handle) { return std::string(default_model); })
      .def("get_provider_name", [provider](nb::handle) { return std::string(provider); });
}

}  // namespace

// Binds the multi-fix family. It must run before `bind_pydantic_agent`, whose classes derive from
// the abstract agent registered here; nanobind refuses a base type it does not know.
void bind_code_fix(nb::module_& m) {
  nb::object invalid =
      new_exception(m, "pellar_navlet.agent.code_fix_base_agent.InvalidPythonCodeError",
                    "Exception raised when the Agent is unable to generate valid Python code.", PyExc_ValueError);
  // Hands the new type to the C++ side, so that the error raised there is the same class that
  // Python code imports and catches. `bind_base_agent` makes a separate class of the same short
  // name: catching one does not catch the other, though both are ValueErrors.
  agentpy::set_invalid_python_code_error_type(invalid);
  m.attr("MAX_AGENT_RETRIES") = agentpy::kMaxAgentRetries;

  nb::class_<agentpy::FullCodeContext> context(m, "FullCodeContext", nb::type_slots(gc_slots<agentpy::FullCodeContext>),
                                               "A context container for managing code fixes and related metadata.");
  // All five arguments have the same type, so keyword-only passing keeps them from being swapped
  // unnoticed. `.none()` allows None but is not a default: leaving out `dataset_metadata` is a
  // TypeError, while `dataset_metadata=None` is accepted.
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
  def_model_record(single);
  // The fields are read-only in Python, so the validated values cannot be reassigned after
  // construction.
  single.def_ro("object_id", &agentpy::SingleCodeFix::object_id)
      .def_ro("code_fix", &agentpy::SingleCodeFix::code_fix)
      .def_ro("code_fix_description", &agentpy::SingleCodeFix::code_fix_description);
  set_public_module(single, kCodeFix);

  nb::class_<agentpy::CodeFixOutput> output(m, "CodeFixOutput", nb::type_slots(gc_slots<agentpy::CodeFixOutput>),
                                            "A data class representing the output of a code fix operation.");
  def_model_record(output);
  output.def_ro("code_fixes", &agentpy::CodeFixOutput::code_fixes);
  set_public_module(output, kCodeFix);

  nb::class_<agentpy::AbstractCodeFixAgent> base(m, "AbstractCodeFixAgent",
                                                 nb::type_slots(gc_slots<agentpy::AbstractCodeFixAgent>),
                                                 "Abstract Base class for code fix agents.");
  // Supplies the constructor, the `agent` attribute and the two placeholder model operations. What
  // follows adds the behaviour that the vendor classes inherit unchanged.
  def_agent_base(base, &agentpy::init_code_fix_agent, nullptr);
  // The summaries work from `ctx` alone, yet are bound with an ignored self so that they are
  // ordinary methods a subclass can override. `validate_output` is static and takes no instance.
  base.def(
          "dataset_code_snippets", [](nb::handle, nb::handle ctx) { return agentpy::dataset_code_snippets(ctx); },
          "ctx"_a)
      .def(
          "summarize_test_metadata", [](nb::handle, nb::handle ctx) { return agentpy::summarize_test_metadata(ctx); },
          "ctx"_a, "Summarize the metadata associated with the test.")
      .def(
          "summarize_dataset_metadata",
          [](nb::handle, nb::handle ctx) { return agentpy::summarize_dataset_metadata(ctx); }, "ctx"_a,
          "Summarize the metadata associated with the dataset.")
      .def_static("validate_output", &agentpy::validate_output, "ctx"_a, "output"_a)
      .def("query", &agentpy::query, "prompt"_a, "code_context"_a)
      .def("query_async", &agentpy::query_async, "prompt"_a, "code_context"_a);
  // Names the operations whose versions here merely return None. Keep the list in step with
  // `def_agent_base`: an operation added there as a placeholder belongs here too.
  common::py::declare_abstract(base, {"get_model", "get_default_model_name"});
  set_public_module(base, kCodeFix);
}

namespace {

// Binds one vendor's code-fix agent on top of the abstract class. The vendor-specific parts are
// the model maker, the default model name and the provider name.
template <class T>
void bind_vendor(nb::module_& m, const char* name, const char* doc, ModelMaker make, const char* default_model,
                 const char* provider) {
  nb::class_<T, agentpy::AbstractCodeFixAgent> cls(m, name, nb::type_slots(gc_slots<agentpy::AbstractCodeFixAgent>),
                                                   doc);
  // The constructor is bound again for T instead of being inherited, because the base's `__init__`
  // would construct an `AbstractCodeFixAgent` in the storage and not a T.
  def_agent_init(cls, &agentpy::init_code_fix_agent);
  // Defining these on the vendor class hides the placeholders of the base, so a lookup on an
  // instance finds the real model maker and default name.
  def_vendor_model(cls, make, default_model, provider);
  set_public_module(cls, kPydanticAgent);
}

}  // namespace

// Registers the three vendor classes first and then the provider that hands out one agent for the
// process. It relies on `bind_code_fix` having registered their base class.
void bind_pydantic_agent(nb::module_& m) {
  bind_vendor<impl::PydanticOpenAICodeFixAgent>(m, "PydanticOpenAICodeFixAgent", "OpenAI AI Agent.",
                                                &impl::openai_model, "gpt-4o", "openai");
  bind_vendor<impl::PydanticGoogleCodeFixAgent>(m, "PydanticGoogleCodeFixAgent", "Google AI Agent.",
                                                &impl::google_model, "gemini-2.5-pro", "google");
  bind_vendor<impl::PydanticAnthropicCodeFixAgent>(m, "PydanticAnthropicCodeFixAgent", "Anthropic AI Agent.",
                                                   &impl::anthropic_model, "claude-sonnet-4-5", "anthropic");
  // The order here is Google, OpenAI, Anthropic, which is not the order of the registrations
  // above. The list is positional, so a new or moved entry must follow the order of
  // `VendorClasses`, not that of the bindings.
  impl::CodeFixAgents::classes() =
      impl::VendorClasses{m.attr("PydanticGoogleCodeFixAgent"), m.attr("PydanticOpenAICodeFixAgent"),
                          m.attr("PydanticAnthropicCodeFixAgent")};
  impl::register_provider_reset(&impl::PydanticCodeFixAgentProvider::reset);

  nb::class_<impl::PydanticCodeFixAgentProvider> provider(m, "PydanticCodeFixAgentProvider",
                                                          "The process-wide holder of the one code-fix agent.");
  // Assigning `_instance` writes through the reference returned by `instance()`, so Python and
  // `get_instance` see the same holder.
  provider.def_static("get_instance", &impl::PydanticCodeFixAgentProvider::get_instance)
      .def_static("reset", &impl::PydanticCodeFixAgentProvider::reset)
      .def_prop_rw_static(
          "_instance", [](nb::handle) { return impl::PydanticCodeFixAgentProvider::instance(); },
          [](nb::handle, nb::object value) { impl::PydanticCodeFixAgentProvider::instance() = value; });
  set_public_module(provider, kPydanticAgent);
}

namespace {

// Counterpart of `def_agent_init` for reconciliation vendors, needed because their constructor
// takes a prompt template file name as its second argument. The abstract class spells out the same
// signature in `bind_reconciliation`; a changed default or argument has to be made in both places.
template <class T>
void reconciliation_init(nb::class_<T, agentpy::AbstractCodeFixReconciliationAgent>& cls) {
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::handle api_key, const std::string& filename, nb::handle model_name,
         nb::handle system_prompt, int retries, double temperature) {
        new (self.p) T();
        // Must come before the init call, which works on the instance through its Python handle.
        nb::inst_mark_ready(self.h);
        agentpy::init_reconciliation_agent(self.h, api_key, filename, model_name, system_prompt, retries, temperature);
      },
      "api_key"_a, "prompt_template_filename"_a = "reconciliation_prompts.yml", "model_name"_a.none() = nb::none(),
      "system_prompt"_a.none() = nb::none(), "max_query_retries"_a = agentpy::kReconciliationMaxRetries,
      "temperature"_a = 0.0);
}

}  // namespace

void bind_reconciliation(nb::module_& m) {
  // The same attribute name as in `bind_code_fix`, but fed from the reconciliation constant. The
  // two binders need separate module objects, or the later one would overwrite the earlier value.
  m.attr("MAX_AGENT_RETRIES") = agentpy::kReconciliationMaxRetries;
  m.attr("MAX_CATEGORIES_IN_PREVIEW") = agentpy::kMaxCategoriesInPreview;
  // `logging.getLogger` returns the same object for the same name, so levels and handlers set from
  // Python on that logger apply to this attribute as well.
  m.attr("logger") = common::py::cached_module("logging").attr("getLogger")(agentpy::kReconciliationLogger);

  using agentpy::CodeReconciliationContext;
  nb::class_<CodeReconciliationContext> context(m, "CodeReconciliationContext",
                                                nb::type_slots(gc_slots<CodeReconciliationContext>),
                                                "The dependency record of one reconciliation run.");
  // As with `FullCodeContext`, each argument must be named and given, though it may be None. The
  // `.none()` on the setters is needed separately: without it a field could start as None but not
  // be set back to None.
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
  // Brings construction, validation, dump and repr; schema and equality come along just if the C++
  // record has them.
  def_model_record(reconciled);
  reconciled.def_ro("object_id", &ReconciledSingleCodeFix::object_id)
      .def_ro("code_fix", &ReconciledSingleCodeFix::code_fix)
      .def_ro("code_fix_description", &ReconciledSingleCodeFix::code_fix_description)
      .def_ro("reconciliation_description", &ReconciledSingleCodeFix::reconciliation_description);
  // The class was created without a doc string, and this sets what `__doc__` reads as to None, as
  // is done for the context of `bind_base_agent`.
  reconciled.attr("__doc__") = nb::none();
  set_public_module(reconciled, kReconciliation);

  using agentpy::AbstractCodeFixReconciliationAgent;
  nb::class_<AbstractCodeFixReconciliationAgent> base(m, "AbstractCodeFixReconciliationAgent",
                                                      nb::type_slots(gc_slots<AbstractCodeFixReconciliationAgent>),
                                                      "Abstract Base class for code fix agents.");
  // Written out here because `reconciliation_init` accepts just classes derived from this one. The
  // steps are the same: construct, mark ready, initialise through the handle.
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
      .def(
          "code_fixes_instructions", [](nb::handle, nb::handle ctx) { return agentpy::code_fixes_instructions(ctx); },
          "ctx"_a, "The proposed fixes, as an XML list.")
      .def(
          "summarize_dataset_metadata",
          [](nb::handle, nb::handle ctx) { return agentpy::summarize_reconciliation_dataset(ctx); }, "ctx"_a,
          "A summary of the dataset the fixes touch.")
      .def_static("validate_output", &agentpy::validate_reconciled_output, "ctx"_a, "output"_a)
      .def(
          "get_model", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "api_key"_a,
          "model_name"_a, "settings"_a)
      .def("get_default_model_name", [](nb::handle) { return nb::none(); })
      .def("run_sync", &agentpy::reconciliation_run_sync, "code_context"_a)
      .def("run", &agentpy::reconciliation_run, "code_context"_a);
  // Both placeholders bound above return None; a usable subclass supplies its own versions, as
  // `def_vendor_model` does for the vendor classes.
  common::py::declare_abstract(base, {"get_model", "get_default_model_name"});
  set_public_module(base, kReconciliation);
}

namespace {

template <class T>
void bind_reconciliation_vendor(nb::module_& m, const char* name, const char* doc, ModelMaker make,
                                const char* default_model, const char* provider) {
  // The abstract reconciliation agent must already be registered, and its garbage-collection slots
  // are reused, so T should add no Python-owning members without slots of its own.
  nb::class_<T, agentpy::AbstractCodeFixReconciliationAgent> cls(
      m, name, nb::type_slots(gc_slots<agentpy::AbstractCodeFixReconciliationAgent>), doc);
  reconciliation_init(cls);
  def_vendor_model(cls, make, default_model, provider);
  set_public_module(cls, kReconciliationAgents);
}

}  // namespace

// Runs after `bind_reconciliation`, which registers the base class. It follows the same steps as
// `bind_pydantic_agent`: vendor classes, class list, reset hook, provider.
void bind_reconciliation_agents(nb::module_& m) {
  bind_reconciliation_vendor<impl::PydanticOpenAICodeReconciliationAgent>(
      m, "PydanticOpenAICodeReconciliationAgent", "OpenAI AI Agent.", &impl::openai_model, "gpt-4o", "openai");
  bind_reconciliation_vendor<impl::PydanticGoogleCodeReconciliationAgent>(
      m, "PydanticGoogleCodeReconciliationAgent", "Google AI Agent.", &impl::google_model, "gemini-2.5-pro", "google");
  bind_reconciliation_vendor<impl::PydanticAnthropicCodeReconciliationAgent>(
      m, "PydanticAnthropicCodeReconciliationAgent", "Anthropic AI Agent.", &impl::anthropic_model, "claude-sonnet-4-5",
      "anthropic");
  // Positional again, Google before OpenAI, although OpenAI is registered first. The lookups by
  // name fail if a class above is renamed without changing its entry here.
  impl::ReconciliationAgents::classes() = impl::VendorClasses{m.attr("PydanticGoogleCodeReconciliationAgent"),
                                                              m.attr("PydanticOpenAICodeReconciliationAgent"),
                                                              m.attr("PydanticAnthropicCodeReconciliationAgent")};
  // Registers this provider's own reset beside those of the other agent families, so its held
  // agent can be dropped through the shared mechanism.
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

// Binds the single-fix agent, which handles one region given by line and column. Its C++ types
// live in `single_fix` and are unrelated to those of `bind_code_fix`, although several Python
// names are the same, so the two need different modules.
void bind_base_agent(nb::module_& m) {
  namespace single = agentpy::single_fix;
  nb::object invalid =
      new_exception(m, "pellar_navlet.agent.base_agent.InvalidPythonCodeError",
                    "Exception raised when the Agent is unable to generate valid Python code.", PyExc_ValueError);
  single::set_invalid_python_code_error_type(invalid);

  nb::class_<single::FullCodeContext> context(m, "FullCodeContext", nb::type_slots(gc_slots<single::FullCodeContext>));
  // The four positions are plain integers and cannot be None, unlike the code and the two metadata
  // objects. Keyword-only passing matters here, since a swapped line and column would have the
  // same type and go unnoticed.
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
  def_model_record(output);
  output.def_ro("fixed_code", &single::CodeFixOutput::fixed_code)
      .def_ro("fix_description", &single::CodeFixOutput::fix_description);
  set_public_module(output, kBaseAgent);

  nb::class_<single::AbstractCodeFixAgent> base(m, "AbstractCodeFixAgent",
                                                nb::type_slots(gc_slots<single::AbstractCodeFixAgent>),
                                                "Abstract Base class for code fix agents.");
  // Uses the same helper as the multi-fix agent, so the default retry count is `kMaxAgentRetries`
  // here too. The init function has to keep the `AgentInit` signature to be passed.
  def_agent_base(base, &single::init_single_fix_agent,
                 "Get a model based on the provided API key, model name, and settings.");
  // `get_provider_name` is a placeholder that the multi-fix base does not have. Queries are
  // offered in the synchronous form alone, without the `query_async` of the other family.
  base.def(
          "summarize_test_metadata", [](nb::handle, nb::handle ctx) { return single::summarize_test_metadata(ctx); },
          "ctx"_a)
      .def(
          "summarize_dataset_metadata",
          [](nb::handle, nb::handle ctx) { return single::summarize_dataset_metadata(ctx); }, "ctx"_a)
      .def_static("validate_output", &single::validate_output, "ctx"_a, "output"_a)
      .def("get_provider_name", [](nb::handle) { return nb::none(); })
      .def("query", &single::query, "prompt"_a, "code_context"_a);
  // Three names rather than two, because this base also leaves the provider name to its
  // subclasses.
  common::py::declare_abstract(base, {"get_model", "get_default_model_name", "get_provider_name"});
  set_public_module(base, kBaseAgent);
}

}  // namespace pellar::bindings::agent_code_fix_bind
