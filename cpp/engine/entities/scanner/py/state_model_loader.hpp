#pragma once

#include <functional>

#include "common/py/nb.hpp"

namespace pellar::engine::entities::scanner::py {

/// Declares one concrete state class in a module for the given value types (the binding
/// layer supplies these) and answers the class.
using KindBinder = std::function<nb::object(nb::module_&, nb::object)>;

struct ConcreteKindBinders {
  KindBinder dataframe;
  KindBinder numpy;
  KindBinder polars;
  KindBinder polars_lazy;
  KindBinder spark;
  KindBinder tensorflow_dataset;
  KindBinder tensorflow_tensor;
  KindBinder pydantic_agent;
  KindBinder langchain_agent;
};

// The load of the state model, once per process (in steps, see below): pandas and NumPy are required; Polars,
// Spark's frame, TensorFlow with its data module and the two agent frameworks are looked
// for now (only an import error makes one absent, silently); `TF_CPP_MIN_LOG_LEVEL` is set
// to "3" before TensorFlow is looked for. The kinds of the libraries found are declared in
// `data_objects` and `agent_objects` and registered with the factories, in their fixed
// order; each module's `__all__` lists what it holds.
void load_state_model(nb::module_ data_objects, nb::module_ agent_objects, const ConcreteKindBinders& binders);

/// Keeps the modules and binders of the state model (the binder calls this once), so that
/// native code can load it with `ensure_state_model`.
void prepare_state_model(nb::module_ data_objects, nb::module_ agent_objects, ConcreteKindBinders binders);

/// Loads the prepared state model unless it is loaded (what loading the state package does).
void ensure_state_model();

/// What a scanner needs: the prepared state model, with the Polars and Spark kinds only
/// when their library is imported already (a value of theirs cannot exist before); the
/// rest follow with `ensure_state_model` or `load_newly_imported_kinds`.
void ensure_imported_state_model();

/// Adds the Polars and Spark kinds whose library was imported since the last look;
/// answers whether the data registry changed. Two dictionary look-ups once both are in.
bool load_newly_imported_kinds();

}  // namespace pellar::engine::entities::scanner::py
