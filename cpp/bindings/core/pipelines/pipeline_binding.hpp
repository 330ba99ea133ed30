#pragma once

#include "bindings/nb_common.hpp"
#include "core/pipelines/py/native_fields.hpp"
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
        if constexpr (core::pipelines::py::HasFields<T>) state = core::pipelines::py::restore_fields<T>(self.h, state);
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
        if constexpr (core::pipelines::py::HasFields<T>) state = core::pipelines::py::restore_fields<T>(self.h, state);
        core::pipelines::py::Pipeline::set_state(self.h, state);
      },
      "state"_a);
}

/// The members a step or pipeline class lists in its `fields()` table, as read-write attributes
/// of their names, and its pickled state with them (a pipeline's as `Pipeline::get_state` gives it).
template <core::pipelines::py::HasFields T, class... Extra>
void bind_fields(nb::class_<T, Extra...>& cls) {
  for (const auto& field : T::fields()) cls.def_rw(field.name, field.member);
  cls.def("__getstate__", [](nb::handle self) {
    if constexpr (std::is_base_of_v<core::pipelines::py::Pipeline, T>) {
      nb::dict state = core::pipelines::py::Pipeline::get_state(self);
      const T& value = core::pipelines::py::native<T>(self);
      for (const auto& field : T::fields()) state[field.name] = value.*(field.member);
      return state;
    } else {
      return core::pipelines::py::state_with_fields<T>(self);
    }
  });
}

/// A bound class whose listed members the collector sees (nanobind's own slots are replaced).
template <class T, class Base>
nb::class_<T, Base> native_class(nb::handle scope, const char* name, const char* doc) {
  if constexpr (core::pipelines::py::HasFields<T>) {
    nb::class_<T, Base> cls(scope, name, nb::type_slots(core::pipelines::py::fields_gc_slots<T>), doc);
    bind_fields(cls);
    return cls;
  } else {
    return nb::class_<T, Base>(scope, name, doc);
  }
}

/// A bound step class under its public module path, restorable from its pickled state.
template <class T, class Base = core::pipelines::py::Step>
nb::class_<T, Base> step_class(nb::module_& module, const char* name, const char* doc, const char* public_module) {
  nb::class_<T, Base> cls = native_class<T, Base>(module, name, doc);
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
