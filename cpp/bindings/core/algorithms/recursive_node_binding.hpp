#pragma once

#include <string>
#include <utility>

#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "core/algorithms/py/tree_construction.hpp"

namespace pellar::bindings {

// The constructor of the recursive trees: (x, y, mask=None, depth=0, min_samples=2,
// max_depth=-1, build=True, segment_name="", **settings).
template <class Tree, class Alias, class Cls>
void bind_node_init(Cls& cls) {
  using namespace nb::literals;
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, nb::handle mask, std::int64_t depth,
         std::int64_t min_samples, std::int64_t max_depth, bool build, std::string segment_name, nb::kwargs kwargs) {
        core::algorithms::py::construct_recursive_node<Tree, Alias>(self, x, y, mask, depth, min_samples, max_depth,
                                                                    build, std::move(segment_name), kwargs);
      },
      "x"_a.none(), "y"_a.none(), "mask"_a.none() = nb::none(), "depth"_a = 0, "min_samples"_a = 2, "max_depth"_a = -1,
      "build"_a = true, "segment_name"_a = "", "kwargs"_a);
}

/// A recursive tree class `Tree` (derived from `Base`, trampoline `Alias`) shown under
/// `public_module`, with the recursive trees' constructor.
template <class Tree, class Base, class Alias>
nb::class_<Tree, Base, Alias> recursive_tree_class(nb::module_& module, const char* name, const char* doc,
                                                   const char* public_module) {
  nb::class_<Tree, Base, Alias> cls(module, name, nb::type_slots(common::py::gc_slots<Tree>), doc);
  set_public_module(cls, public_module);
  bind_node_init<Tree, Alias>(cls);
  return cls;
}

/// The growth hooks every recursive tree class defines again, each running `Tree`'s own body.
template <class Tree, class Cls>
void bind_growth_hooks(Cls& cls) {
  cls.def("find_best_split", [](Tree& t) { return t.Tree::find_best_split(); })
      .def("is_valid_segment", [](Tree& t) { return t.Tree::is_valid_segment(); })
      .def("isleaf", [](Tree& t) { return t.Tree::isleaf(); })
      .def("stop_split", [](Tree& t) { return t.Tree::stop_split(); })
      .def("build_decision_tree", [](Tree& t) { t.Tree::build_decision_tree(); });
}

}  // namespace pellar::bindings
