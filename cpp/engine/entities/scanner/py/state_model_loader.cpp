#include "engine/entities/scanner/py/state_model_loader.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/environ.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

/// `from library import name` (or the library's module itself), or None when that fails with
/// an import error (the library is missing or lacks the name); any other error propagates.
nb::object optional_import(const char* library, const char* name) {
  try {
    nb::object loaded = common::py::import_module(library);
    if (name == nullptr) return loaded;
    if (!nb::hasattr(loaded, name)) return nb::none();
    return loaded.attr(name);
  } catch (nb::python_error& error) {
    if (error.matches(PyExc_ImportError)) return nb::none();
    throw;
  }
}

// Declares and registers the kinds of one module, and keeps its `__all__`.
class KindModule {
 public:
  KindModule(nb::module_ module, nb::handle factory, const FactorySpec& spec)
      : module_(std::move(module)), factory_(factory), spec_(spec) {}

  nb::object declare(const char* name, const KindBinder& binder, nb::object value_types) {
    nb::object kind = binder(module_, std::move(value_types));
    names_.append(name);
    return kind;
  }
  void add(nb::handle atype, nb::handle kind) { register_kind(factory_, spec_, atype, kind); }
  void publish(const char* name, nb::handle value) {
    module_.attr(name) = value;
    names_.append(name);
  }
  void finish() { module_.attr("__all__") = names_; }

 private:
  nb::module_ module_;
  nb::handle factory_;
  const FactorySpec& spec_;
  nb::list names_;
};

// The data kinds in their fixed order: the registry and the module's `__all__` keep it
// whichever library's kinds were declared first.
constexpr std::array<const char*, 7> kDataKindOrder{
    "DataframeState",      "NumpyArrayState",        "PolarsDataFrameState", "PolarsLazyDataFrameState",
    "SparkDataFrameState", "TensorflowDatasetState", "TensorflowTensorState"};

std::size_t kind_place(nb::handle kind) {
  const std::string name = nb::cast<std::string>(nb::str(kind.attr("__name__")));
  for (std::size_t place = 0; place < kDataKindOrder.size(); ++place) {
    if (name == kDataKindOrder[place]) return place;
  }
  return kDataKindOrder.size();
}

// Puts the registry's entries in the fixed order of their kinds (a kind's own types keep
// their order of registration) and lists the module's kinds in that order.
void order_data_model(nb::module_ module) {
  nb::dict registry = nb::borrow<nb::dict>(nb::type<DataStateFactory>().attr("registry"));
  nb::list entries = common::py::as_list(registry.items());
  nb::dict ordered;
  for (std::size_t place = 0; place <= kDataKindOrder.size(); ++place) {
    for (nb::handle entry : entries) {
      if (kind_place(entry[1]) == place) ordered[entry[0]] = entry[1];
    }
  }
  registry.clear();
  registry.update(ordered);
  nb::list names;
  for (const char* name : kDataKindOrder) {
    if (nb::hasattr(module, name)) names.append(name);
  }
  names.append("pyspark_available");
  module.attr("__all__") = names;
}

// Whether `name` is imported and done running its own import: a value of a library exists
// only once the library is imported, so the scanner need not import it to know its kinds.
bool imported(const char* name) {
  PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), name);
  if (module == nullptr || module == Py_None) return false;
  nb::object spec = nb::getattr(nb::handle(module), "__spec__", nb::none());
  return spec.is_none() || !common::py::truth(nb::getattr(spec, "_initializing", nb::bool_(false)));
}

// What the data model has looked for so far; touched only with the GIL held.
struct DataModelState {
  bool core = false;
  bool polars = false;
  bool spark = false;
};

DataModelState& data_model_state() {
  static DataModelState state;
  return state;
}

void load_polars(KindModule& kinds, const ConcreteKindBinders& binders) {
  nb::object polars = optional_import("polars", nullptr);
  if (polars.is_none()) return;
  nb::object eager = kinds.declare("PolarsDataFrameState", binders.polars,
                                   nb::make_tuple(polars.attr("DataFrame"), polars.attr("Series")));
  kinds.add(polars.attr("Series"), eager);
  kinds.add(polars.attr("DataFrame"), eager);
  nb::object lazy =
      kinds.declare("PolarsLazyDataFrameState", binders.polars_lazy, nb::make_tuple(polars.attr("LazyFrame")));
  kinds.add(polars.attr("LazyFrame"), lazy);
}

void load_spark(KindModule& kinds, const ConcreteKindBinders& binders) {
  nb::object spark_frame = optional_import("pyspark.sql", "DataFrame");
  bool pyspark_available = !spark_frame.is_none();
  if (pyspark_available) {
    kinds.add(spark_frame, kinds.declare("SparkDataFrameState", binders.spark, nb::make_tuple(spark_frame)));
  }
  kinds.publish("pyspark_available", nb::bool_(pyspark_available));
}

void load_core_data_states(KindModule& kinds, const ConcreteKindBinders& binders) {
  nb::object pandas = common::py::cached_module("pandas");
  nb::object numpy = common::py::cached_module("numpy");
  common::py::set_environ("TF_CPP_MIN_LOG_LEVEL", "3");
  nb::object tensorflow = optional_import("tensorflow", nullptr);
  nb::object tensorflow_data = optional_import("tensorflow.data", nullptr);
  // A kind registered for two types registers the first type of its pair first.
  nb::object frames = kinds.declare("DataframeState", binders.dataframe,
                                    nb::make_tuple(pandas.attr("DataFrame"), pandas.attr("Series")));
  kinds.add(pandas.attr("DataFrame"), frames);
  kinds.add(pandas.attr("Series"), frames);
  nb::object arrays =
      kinds.declare("NumpyArrayState", binders.numpy, nb::make_tuple(nb::object(numpy.attr("ndarray"))));
  kinds.add(numpy.attr("ndarray"), arrays);
  kinds.publish("pyspark_available", nb::bool_(false));
  if (!tensorflow.is_none() && !tensorflow_data.is_none()) {
    nb::object dataset_type = tensorflow_data.attr("Dataset");
    kinds.add(dataset_type,
              kinds.declare("TensorflowDatasetState", binders.tensorflow_dataset, nb::make_tuple(dataset_type)));
    nb::object tensor_type = tensorflow.attr("Tensor");
    kinds.add(tensor_type,
              kinds.declare("TensorflowTensorState", binders.tensorflow_tensor, nb::make_tuple(tensor_type)));
  }
}

// Loads the data kinds not loaded yet; Polars and Spark only when `everything` or when their
// library is imported already. Answers whether any kind was added.
bool load_data_states(nb::module_ module, const ConcreteKindBinders& binders, bool everything) {
  DataModelState& state = data_model_state();
  KindModule kinds(module, nb::type<DataStateFactory>(), kDataStateFactory);
  bool added = false;
  if (!state.core) {
    load_core_data_states(kinds, binders);
    state.core = added = true;
  }
  if (!state.polars && (everything || imported("polars"))) {
    load_polars(kinds, binders);
    state.polars = added = true;
  }
  if (!state.spark && (everything || imported("pyspark.sql"))) {
    load_spark(kinds, binders);
    state.spark = added = true;
  }
  if (added) order_data_model(module);
  return added;
}

void load_agent_states(nb::module_ module, const ConcreteKindBinders& binders) {
  nb::object langchain = optional_import("langgraph.graph.state", "CompiledStateGraph");
  nb::object pydantic = optional_import("pydantic_ai.agent", "AbstractAgent");
  KindModule kinds(module, nb::type<AgentStateFactory>(), kAgentStateFactory);
  kinds.publish("LangchainAgent", langchain);
  kinds.publish("PydanticAgent", pydantic);
  if (!pydantic.is_none()) kinds.add(pydantic, kinds.declare("PydanticAgentState", binders.pydantic_agent, pydantic));
  if (!langchain.is_none()) {
    kinds.add(langchain, kinds.declare("LangchainAgentState", binders.langchain_agent, langchain));
  }
  kinds.finish();
}

}  // namespace

namespace {

bool agent_states_loaded = false;  // touched only with the GIL held

bool load(nb::module_ data_objects, nb::module_ agent_objects, const ConcreteKindBinders& binders, bool everything) {
  // Registries are written only here, under the GIL, and only ever grow.
  bool added = load_data_states(std::move(data_objects), binders, everything);
  if (!agent_states_loaded) {
    load_agent_states(std::move(agent_objects), binders);
    agent_states_loaded = true;
  }
  return added;
}

}  // namespace

void load_state_model(nb::module_ data_objects, nb::module_ agent_objects, const ConcreteKindBinders& binders) {
  load(std::move(data_objects), std::move(agent_objects), binders, true);
}

namespace {

constexpr const char* kDataObjectsKey = "scanner.datastate_objects";
constexpr const char* kAgentObjectsKey = "scanner.agentstate_objects";

ConcreteKindBinders& prepared_binders() {
  static ConcreteKindBinders binders;
  return binders;
}

}  // namespace

void prepare_state_model(nb::module_ data_objects, nb::module_ agent_objects, ConcreteKindBinders binders) {
  common::py::hold_object(kDataObjectsKey, data_objects);
  common::py::hold_object(kAgentObjectsKey, agent_objects);
  prepared_binders() = std::move(binders);
}

namespace {

bool load_prepared(bool everything) {
  return load(nb::borrow<nb::module_>(common::py::held_object(kDataObjectsKey)),
              nb::borrow<nb::module_>(common::py::held_object(kAgentObjectsKey)), prepared_binders(), everything);
}

}  // namespace

void ensure_state_model() { load_prepared(true); }

void ensure_imported_state_model() { load_prepared(false); }

bool load_newly_imported_kinds() {
  const DataModelState& state = data_model_state();
  const bool polars = !state.polars && imported("polars");
  if (!polars && !(!state.spark && imported("pyspark.sql"))) return false;
  return load_prepared(false);
}

}  // namespace pellar::engine::entities::scanner::py
