/*
 * Publishes the language-model side of anomaly detection in two submodules: `abstract_llm`, with
 * chat clients, back ends and their provider, and `llm_data_profiler`, with the profiler that asks
 * a model about mined expectations. The clients are thin native classes, and the back ends wrap a
 * model behind `send_prompt` and `name`. LLMProvider hands out a shared back end, and its type
 * object is passed to each DataProfiler on construction. For that reason the back ends are bound
 * before the profiler.
 */
#include "agent/llm/py/text_clients.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "engine/anomaly_detection/detectors/llm_data_profiler/py/abstract_llm.hpp"
#include "engine/anomaly_detection/detectors/llm_data_profiler/py/llm_data_profiler.hpp"

namespace pellar::bindings::engine_anomaly_detection_llm_profiler_bind {
namespace {

namespace prof = engine::anomaly_detection::detectors::llm_data_profiler::py;
namespace clients = agent::llm::py;
using common::py::gc_slots;

constexpr const char* kProfilerModule = prof::kLlmDataProfilerModule;

// The provider is a class of class-level operations only.
struct LLMProvider {};

// Message contents are writable from Python, while the settings of the three clients are
// read-only, so changing a model or temperature means building a new client.
void bind_clients(nb::module_& m) {
  nb::class_<clients::HumanMessage>(m, "HumanMessage", "A user turn of a chat.")
      .def(nb::init<std::string>(), "content"_a)
      .def_rw("content", &clients::HumanMessage::content);
  nb::class_<clients::AIMessage>(m, "AIMessage", "The model's answer.")
      .def(nb::init<std::string>(), "content"_a)
      .def_rw("content", &clients::AIMessage::content);
  // nb::kw_only makes the model a named argument: `OllamaLLM(model="llama3.1")` works,
  // `OllamaLLM("llama3.1")` raises a TypeError.
  nb::class_<clients::OllamaLLM>(m, "OllamaLLM", "Text generation of a local Ollama server (PELLAR_OLLAMA_BASE_URL).")
      .def(
          "__init__",
          [](clients::OllamaLLM* self, std::string model) { new (self) clients::OllamaLLM{std::move(model)}; },
          nb::kw_only(), "model"_a)
      .def_ro("model", &clients::OllamaLLM::model)
      .def("invoke", &clients::OllamaLLM::invoke, "input"_a, "The generated text for one prompt.");
  // `api_key` has no default although it follows arguments that do; this is allowed because the
  // arguments are keyword-only. The key is moved into the client and gets no Python attribute,
  // unlike the model and temperature.
  nb::class_<clients::ChatOpenAI>(m, "ChatOpenAI", "OpenAI's chat service, one plain exchange per call.")
      .def(
          "__init__",
          [](clients::ChatOpenAI* self, std::string model, double temperature, std::string api_key) {
            new (self) clients::ChatOpenAI{std::move(model), temperature, std::move(api_key)};
          },
          nb::kw_only(), "model"_a = "gpt-4o", "temperature"_a = 0.0, "api_key"_a)
      .def_ro("model", &clients::ChatOpenAI::model)
      .def_ro("temperature", &clients::ChatOpenAI::temperature)
      .def("invoke", &clients::ChatOpenAI::invoke, "input"_a, "The model's answer to a list of messages.");
  // `max_tokens` is an optional on the C++ side: None arrives as an empty optional, which keeps
  // "no value given" distinct from 0. The braces fill the members by position, so their order must
  // match the declaration of the struct.
  nb::class_<clients::ChatGoogleGenerativeAI>(m, "ChatGoogleGenerativeAI",
                                              "Gemini's chat service, one plain exchange per call.")
      .def(
          "__init__",
          [](clients::ChatGoogleGenerativeAI* self, std::string model, double temperature,
             std::optional<std::int64_t> max_tokens, std::int64_t max_retries, std::string google_api_key) {
            new (self) clients::ChatGoogleGenerativeAI{std::move(model), temperature, max_tokens, max_retries,
                                                       std::move(google_api_key)};
          },
          nb::kw_only(), "model"_a, "temperature"_a = 0.0, "max_tokens"_a.none() = nb::none(), "max_retries"_a = 2,
          "google_api_key"_a)
      .def_ro("model", &clients::ChatGoogleGenerativeAI::model)
      .def_ro("temperature", &clients::ChatGoogleGenerativeAI::temperature)
      .def_ro("max_tokens", &clients::ChatGoogleGenerativeAI::max_tokens)
      .def_ro("max_retries", &clients::ChatGoogleGenerativeAI::max_retries)
      .def("invoke", &clients::ChatGoogleGenerativeAI::invoke, "input"_a, "The model's answer to a list of messages.");
  // The names repeat the classes bound above. A new client must be added to this list as well, or
  // it keeps the module name nanobind gave it; a misspelled name raises at import.
  for (const char* name : {"HumanMessage", "AIMessage", "OllamaLLM", "ChatOpenAI", "ChatGoogleGenerativeAI"}) {
    set_public_module(m.attr(name), prof::kAbstractLlmModule);
  }
  // The clients are native: each is there whenever the module is.
  m.attr("langchain_chat_ollama_present") = true;
  m.attr("langchain_chat_openai_present") = true;
  m.attr("langchain_chat_google_present") = true;
}

// Attaches what the concrete back ends have in common. Binding `T::send_prompt` and `T::name` on
// the derived class hides the entries of the same names on `LLM`, which do nothing but raise;
// without this call a back end would inherit those. The parameter type accepts only classes bound
// with prof::LLM as their base.
template <class T>
void backend_members(nb::class_<T, prof::LLM>& cls) {
  cls.def("send_prompt", &T::send_prompt, "prompt"_a, "Sends one prompt and returns the reply text.")
      .def_prop_ro("name", &T::name, "The model's label.")
      .def_ro("logger", &T::logger);
  set_public_module(cls, prof::kAbstractLlmModule);
}

void bind_backends(nb::module_& m) {
  new_exception(m, "pellar_navlet.engine.anomaly_detection.detectors.llm_data_profiler.abstract_llm.LLMLoadingError",
                "A language model cannot be loaded.", PyExc_Exception);
  // No trampoline is given, so nanobind does not route C++ virtual calls to a Python override. An
  // override in a Python subclass is found through attribute lookup on the Python object.
  nb::class_<prof::LLM> base(m, "LLM", "The interface of a language-model back end.");
  // A refused abstract instance fails before its C++ part is built. The bodies of `send_prompt`
  // and `name` just throw, so they spell out std::string as return type; otherwise it would be
  // deduced as void and the Python signatures would promise None. A subclass that falls back on
  // them through `super()` gets a TypeError.
  base.def("__init__",
           [](nb::pointer_and_handle<prof::LLM> self) {
             common::py::ensure_concrete(self.h);
             new (self.p) prof::LLM();
           })
      .def(
          "send_prompt",
          [](nb::handle, nb::handle) -> std::string { throw nb::type_error("send_prompt is abstract."); }, "prompt"_a,
          "Sends one prompt and returns the reply text.")
      .def_prop_ro(
          "name", [](nb::handle) -> std::string { throw nb::type_error("name is abstract."); },
          "A human-readable label of the model.");
  // Both members must be supplied by a subclass, `name` as well as `send_prompt`.
  common::py::declare_abstract(base, {"send_prompt", "name"});
  set_public_module(base, prof::kAbstractLlmModule);

  nb::class_<prof::LocalOllama, prof::LLM> ollama(m, "LocalOllama", nb::type_slots(gc_slots<prof::LocalOllama>),
                                                  "A model served by a local Ollama server.");
  // The model name is optional, so `LocalOllama()` selects "llama3.1". Both fields are read-only
  // from Python.
  ollama.def(nb::init<std::string>(), "model_name"_a = "llama3.1")
      .def_ro("model_name", &prof::LocalOllama::model_name)
      .def_ro("model", &prof::LocalOllama::model);
  backend_members(ollama);
  nb::class_<prof::ChatGPT4oLLM, prof::LLM> openai(m, "ChatGPT4oLLM", nb::type_slots(gc_slots<prof::ChatGPT4oLLM>),
                                                   "The OpenAI chat service.");
  // Here the key comes first and may be passed by position, in contrast to the keyword-only client
  // classes. It is not published as an attribute; `model` and `chat_model` are, both read-only.
  openai
      .def(nb::init<const std::string&, std::string, double>(), "openai_api_key"_a, "model"_a = "gpt-4o",
           "temperature"_a = 0.0)
      .def_ro("model", &prof::ChatGPT4oLLM::model)
      .def_ro("chat_model", &prof::ChatGPT4oLLM::chat_model);
  backend_members(openai);
  nb::class_<prof::GoogleLLM, prof::LLM> google(m, "GoogleLLM", nb::type_slots(gc_slots<prof::GoogleLLM>),
                                                "The Google Gemini chat service.");
  google
      .def(nb::init<const std::string&, std::string, double>(), "google_api_key"_a, "model"_a = "gemini-2.0-flash-001",
           "temperature"_a = 0.0)
      .def_ro("model", &prof::GoogleLLM::model)
      .def_ro("chat_model", &prof::GoogleLLM::chat_model);
  backend_members(google);

  // LLMProvider is an empty C++ struct with no bound constructor, so `LLMProvider()` raises a
  // TypeError and the class object itself is what callers use. `_instance` is set to None at once
  // so that the attribute exists before the first request.
  nb::class_<LLMProvider> provider(m, "LLMProvider", "The process-wide language-model back end of the data profiler.");
  provider.attr("_instance") = nb::none();
  // A static method receives no class argument, so the registered type is looked up and passed
  // explicitly. A call through a Python subclass therefore still works on LLMProvider itself, not
  // on the subclass.
  provider.def_static(
      "get_instance", []() { return prof::get_llm_instance(nb::type<LLMProvider>()); },
      "The shared back end, created on first need, or None while LLM features are off.");
  set_public_module(provider, prof::kAbstractLlmModule);
}

void bind_profiler(nb::module_& m) {
  using prof::DataProfiler;
  nb::class_<DataProfiler> cls(m, "DataProfiler", nb::type_slots(gc_slots<DataProfiler>),
                               "Asks a language model whether mined expectations make common sense.");
  // The lambda adds a third argument that Python callers never see: the provider's type object.
  // LLMProvider must be registered by then, because nb::type gives a null handle for an unknown
  // type. Both `df` and `llm` may be None, and `llm` may be left out.
  cls.def(
         "__init__",
         [](DataProfiler* self, nb::object df, nb::object llm) {
           new (self) DataProfiler(std::move(df), std::move(llm), nb::type<LLMProvider>());
         },
         "df"_a.none(), "llm"_a.none() = nb::none())
      .def_rw("df", &DataProfiler::df, nb::arg("value").none())
      .def_rw("llm", &DataProfiler::llm, nb::arg("value").none())
      .def_static("filter_expectations", &DataProfiler::filter_expectations, "expectations"_a, "profiler"_a,
                  "Every expectation without repeated descriptions, marked with the model's verdict.")
      .def("rules_cleaner_enhanced", &DataProfiler::rules_cleaner_enhanced, "expectations"_a)
      .def("batch_rules", &DataProfiler::batch_rules, "rules"_a, "batch_size"_a = 1)
      .def(
          "evaluate_rules_validity_batch",
          [](nb::handle self, nb::handle rules, std::int64_t batch_size) {
            // The member needs the Python wrapper as well as the C++ object, so the lambda
            // receives self as a handle, extracts the reference and passes both. Binding the
            // member directly would expose the wrapper as an extra argument. The default batch
            // size is 3 here but 1 in `batch_rules`.
            return nb::cast<DataProfiler&>(self).evaluate_rules_validity_batch(self, rules, batch_size);
          },
          "rules"_a, "batch_size"_a = 3)
      .def("evaluate_rule_validity", &DataProfiler::evaluate_rule_validity, "rules"_a)
      .def("generate_rule_evaluation_prompt", &DataProfiler::generate_rule_evaluation_prompt, "rules"_a)
      .def_static("_rewrite_rule_description", &DataProfiler::rewrite_rule_description, "rule"_a)
      .def_static("join_rules_with_expectations", &DataProfiler::join_rules_with_expectations, "rule_evaluations"_a,
                  "expectations"_a)
      .def_static("second_order_verifier", &DataProfiler::second_order_verifier, "rule_evaluations"_a)
      .def("generate_dataset_summary", &DataProfiler::generate_dataset_summary);
  set_public_module(cls, kProfilerModule);
}

}  // namespace

void bind_llm_data_profiler(nb::module_& detectors) {
  nb::module_ package = def_submodule(detectors, "llm_data_profiler");
  nb::module_ abstract_llm = def_submodule(package, "abstract_llm");
  bind_clients(abstract_llm);
  bind_backends(abstract_llm);
  // Held after both bind calls, so whoever fetches the module through this key finds the clients,
  // the back ends and the provider in place.
  common::py::hold_object(prof::kAbstractLlmHeld, abstract_llm);
  // The inner module has the same name as its package, so the full path ends in
  // `llm_data_profiler.llm_data_profiler`.
  nb::module_ profiler = def_submodule(package, "llm_data_profiler");
  bind_profiler(profiler);
}

}  // namespace pellar::bindings::engine_anomaly_detection_llm_profiler_bind
