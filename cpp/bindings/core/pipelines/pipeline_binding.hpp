#pragma once

#include "bindings/nb_common.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::bindings {

// What the binders of steps and pipelines share. Restoring a pickled step or pipeline
// builds its own native part again before the pickled attributes go back in.

/// `__setstate__` of a step class: a new native `T`, then the step's pickled state.
template <class T, class... Extra>
void restorable_step(nb::class_<T, Extra...>& cls) {
  cls.def(
      "__setstate__",
      [](nb::pointer_and_handle<T> self, nb::dict state) {
        new (self.p) T();
        core::pipelines::py::Step::set_state(self.h, state);
      },
      "state"_a);
}

/// `__setstate__` of a pipeline class: a new native `T`, then the pipeline's pickled state.
template <class T, class... Extra>
void restorable_pipeline(nb::class_<T, Extra...>& cls) {
  cls.def(
      "__setstate__",
      [](nb::pointer_and_handle<T> self, nb::dict state) {
        new (self.p) T();
        core::pipelines::py::Pipeline::set_state(self.h, state);
      },
      "state"_a);
}

/// A bound step class under its public module path, restorable from its pickled state.
template <class T, class Base = core::pipelines::py::Step>
nb::class_<T, Base> step_class(nb::module_& module, const char* name, const char* doc, const char* public_module) {
  nb::class_<T, Base> cls(module, name, doc);
  set_public_module(cls, public_module);
  restorable_step(cls);
  return cls;
}

/// A step's `execute(log, pipeline, **kwargs)`, which runs `T::run` (extra keywords are
/// accepted and ignored, as the pipeline passes them to every step).
template <class T, class... Extra>
void def_execute(nb::class_<T, Extra...>& cls, const char* doc) {
  cls.def(
      "execute", [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) { T::run(self, log, pipeline); },
      "log"_a.none(), "pipeline"_a.none(), "kwargs"_a, doc);
}

}  // namespace pellar::bindings
