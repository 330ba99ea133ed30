#include "engine/entities/scanner/py/state_model_loader.hpp"

#include <utility>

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

void load_data_states(nb::module_ module, const ConcreteKindBinders& binders) {
  nb::object pandas = common::py::cached_module("pandas");
  nb::object numpy = common::py::cached_module("numpy");
  nb::object polars = optional_import("polars", nullptr);
  nb::object spark_frame = optional_import("pyspark.sql", "DataFrame");
  bool pyspark_available = !spark_frame.is_none();
  common::py::set_environ("TF_CPP_MIN_LOG_LEVEL", "3");
  nb::object tensorflow = optional_import("tensorflow", nullptr);
  nb::object tensorflow_data = optional_import("tensorflow.data", nullptr);

  KindModule kinds(module, nb::type<DataStateFactory>(), kDataStateFactory);
  // A kind registered for two types registers the first type of its pair first.
  nb::object frames = kinds.declare("DataframeState", binders.dataframe,
                                    nb::make_tuple(pandas.attr("DataFrame"), pandas.attr("Series")));
  kinds.add(pandas.attr("DataFrame"), frames);
  kinds.add(pandas.attr("Series"), frames);
  nb::object arrays =
      kinds.declare("NumpyArrayState", binders.numpy, nb::make_tuple(nb::object(numpy.attr("ndarray"))));
  kinds.add(numpy.attr("ndarray"), arrays);
  if (!polars.is_none()) {
    nb::object eager = kinds.declare("PolarsDataFrameState", binders.polars,
                                     nb::make_tuple(polars.attr("DataFrame"), polars.attr("Series")));
    kinds.add(polars.attr("Series"), eager);
    kinds.add(polars.attr("DataFrame"), eager);
    nb::object lazy =
        kinds.declare("PolarsLazyDataFrameState", binders.polars_lazy, nb::make_tuple(polars.attr("LazyFrame")));
    kinds.add(polars.attr("LazyFrame"), lazy);
  }
  if (pyspark_available) {
    kinds.add(spark_frame, kinds.declare("SparkDataFrameState", binders.spark, nb::make_tuple(spark_frame)));
  }
  if (!tensorflow.is_none() && !tensorflow_data.is_none()) {
    nb::object dataset_type = tensorflow_data.attr("Dataset");
    kinds.add(dataset_type,
              kinds.declare("TensorflowDatasetState", binders.tensorflow_dataset, nb::make_tuple(dataset_type)));
    nb::object tensor_type = tensorflow.attr("Tensor");
    kinds.add(tensor_type,
              kinds.declare("TensorflowTensorState", binders.tensorflow_tensor, nb::make_tuple(tensor_type)));
  }
  kinds.publish("pyspark_available", nb::bool_(pyspark_available));
  kinds.finish();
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

void load_state_model(nb::module_ data_objects, nb::module_ agent_objects, const ConcreteKindBinders& binders) {
  // Registries are written only here, before any scanner exists; a second call is a no-op.
  static bool loaded = false;
  if (loaded) return;
  load_data_states(std::move(data_objects), binders);
  load_agent_states(std::move(agent_objects), binders);
  loaded = true;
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

void ensure_state_model() {
  load_state_model(nb::borrow<nb::module_>(common::py::held_object(kDataObjectsKey)),
                   nb::borrow<nb::module_>(common::py::held_object(kAgentObjectsKey)), prepared_binders());
}

}  // namespace pellar::engine::entities::scanner::py
