#pragma once

#include <type_traits>

#include "bindings/nb_common.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::bindings {

// What the binders of steps and pipelines share. Restoring a pickled step or pipeline
// builds its own native part again before the pickled attributes go back in.

/// The base class named in `nb::class_<T, Extra...>` (void when there is none).
template <class T, class... Extra>
struct bound_base {
  using type = void;
};
template <class T, class First, class... Rest>
struct bound_base<T, First, Rest...> {
  using type = std::conditional_t<std::is_base_of_v<First, T> && !std::is_same_v<First, T>, First,
                                  typename bound_base<T, Rest...>::type>;
};
template <class T, class... Extra>
using bound_base_t = typename bound_base<T, Extra...>::type;

/// `__setstate__` of a step class: a new native `T`, then the step's pickled state.
template <class T, class... Extra>
void restorable_step(nb::class_<T, Extra...>& cls) {
  cls.def(
      "__setstate__",
      [](nb::pointer_and_handle<T> self, nb::dict state) {
        const core::pipelines::py::NativeSetUp<T> set_up(self);
        if constexpr (core::pipelines::py::HasFields<T>) {
          state = core::pipelines::py::restore_fields<T, bound_base_t<T, Extra...>>(self.h, state);
        }
        core::pipelines::py::Step::set_state(self.h, state);
      },
      "state"_a);
}

/// `__setstate__` of a pipeline class: a new native `T`, then the pipeline's pickled state
/// (the base pipeline's own fields are put back by `Pipeline::set_state`).
template <class T, class... Extra>
void restorable_pipeline(nb::class_<T, Extra...>& cls) {
  cls.def(
      "__setstate__",
      [](nb::pointer_and_handle<T> self, nb::dict state) {
        const core::pipelines::py::NativeSetUp<T> set_up(self);
        using core::pipelines::py::Pipeline;
        if constexpr (core::pipelines::py::HasFields<T> && !std::is_same_v<T, Pipeline>) {
          state = core::pipelines::py::restore_fields<T, bound_base_t<T, Extra...>, Pipeline>(self.h, state);
        }
        Pipeline::set_state(self.h, state);
      },
      "state"_a);
}

/// The members a step or pipeline class lists in its `fields()` table (those its base lists
/// are the base's attributes already), as read-write attributes of their names, and its
/// pickled state with all of them (a pipeline's as `Pipeline::get_state` gives it, with the rest).
template <core::pipelines::py::HasFields T, class... Extra>
void bind_fields(nb::class_<T, Extra...>& cls) {
  using Base = bound_base_t<T, Extra...>;
  for (const auto& field : T::fields()) {
    // A setting takes any value, None included, as a Python attribute does.
    if (!core::pipelines::py::listed_by<Base>(field.name)) {
      cls.def_rw(field.name, field.member, nb::for_setter(nb::arg("value").none()));
    }
  }
  cls.def("__getstate__", [](nb::handle self) {
    using core::pipelines::py::Pipeline;
    if constexpr (std::is_base_of_v<Pipeline, T>) {
      nb::dict state = Pipeline::get_state(self);
      core::pipelines::py::for_each_field<T, Base, Pipeline>(
          core::pipelines::py::native<T>(self), [&](const char* name, nb::object& member) { state[name] = member; });
      return state;
    } else {
      return core::pipelines::py::state_with_fields<T, Base>(self);
    }
  });
}

/// A bound class whose listed members the collector sees (nanobind's own slots are replaced).
template <class T, class Base>
nb::class_<T, Base> native_class(nb::handle scope, const char* name, const char* doc) {
  if constexpr (core::pipelines::py::HasFields<T>) {
    static_assert(core::pipelines::py::keeps_base_members<T, Base>(),
                  "A field named as one of the base class's must be the base's member: leave it out of the table "
                  "and read the base's (for a pipeline, native<T>(self).store, store_of(pipeline), ...).");
    nb::class_<T, Base> cls(scope, name, nb::type_slots(core::pipelines::py::fields_gc_slots<T, Base>), doc);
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
