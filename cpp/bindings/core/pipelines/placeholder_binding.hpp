#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "bindings/nb_common.hpp"
#include "core/pipelines/py/placeholders.hpp"

namespace pellar::bindings {

// One row of a table of stand-ins: the name, its module (a submodule of `package`, the
// native core.pipelines or one of its subpackages), the subsystem that will supply it, and
// what it stands in for.
enum class PlaceholderKind { kPipeline, kStep, kFunction };

struct Placeholder {
  const char* name;
  const char* module;
  const char* subsystem;
  PlaceholderKind kind;
};

/// Binds `row` as the stand-in type numbered `Id` (ids are unique across binders).
template <std::size_t Id>
void bind_placeholder(nb::module_& package, const Placeholder& row, const std::string& public_package) {
  nb::module_ module = nb::borrow<nb::module_>(package.attr(row.module));
  const std::string public_module = public_package + "." + row.module;
  using core::pipelines::py::PlaceholderPipeline;
  using core::pipelines::py::PlaceholderStep;
  using core::pipelines::py::Pipeline;
  using core::pipelines::py::Step;
  using core::pipelines::py::refuse_placeholder;
  const char* name = row.name;
  const char* subsystem = row.subsystem;
  auto refuse = [name, subsystem](nb::args, nb::kwargs) { refuse_placeholder(name, subsystem); };
  switch (row.kind) {
    case PlaceholderKind::kPipeline: {
      nb::class_<PlaceholderPipeline<Id>, Pipeline> cls(module, name, "Not available yet.");
      cls.def("__init__", [name, subsystem](nb::pointer_and_handle<PlaceholderPipeline<Id>>, nb::args, nb::kwargs) {
        refuse_placeholder(name, subsystem);
      });
      // Callers that wire to this name look here to refuse before doing anything.
      cls.attr("_stand_in_for") = subsystem;
      set_public_module(cls, public_module.c_str());
      break;
    }
    case PlaceholderKind::kStep: {
      nb::class_<PlaceholderStep<Id>, Step> cls(module, name, "Not available yet.");
      cls.def("__init__", [name, subsystem](nb::pointer_and_handle<PlaceholderStep<Id>>, nb::args, nb::kwargs) {
        refuse_placeholder(name, subsystem);
      });
      cls.def("execute", [name, subsystem](nb::handle, nb::args, nb::kwargs) { refuse_placeholder(name, subsystem); });
      set_public_module(cls, public_module.c_str());
      break;
    }
    case PlaceholderKind::kFunction:
      module.def(name, refuse, "Not available yet.");
      break;
  }
}

template <std::size_t First, std::size_t... I>
void bind_placeholders(nb::module_& package, const Placeholder* rows, const std::string& public_package,
                       std::index_sequence<I...>) {
  (bind_placeholder<First + I>(package, rows[I], public_package), ...);
}

}  // namespace pellar::bindings
