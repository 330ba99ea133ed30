#pragma once

#include <utility>

#include "bindings/core/algorithms/tree_operations_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "core/algorithms/py/frame_tree_factories.hpp"

namespace pellar::bindings {

// Binding a native concrete segment tree `Tree` (a subclass of PellarBaseDecisionTree):
//
//   nb::class_<Tree, PellarBaseDecisionTree, PyPellarTree<Tree>> cls(
//       module, "PellarDriftDecisionTree", nb::type_slots(common::py::gc_slots<Tree>), "...");
//   bind_configured_init<Tree>(cls);
//   bind_concrete_hooks<Tree>(cls);
//
// The class's own dictionary then holds `calculate_score` and `score_split`, so it can be
// made; Python subclasses of it may still replace any operation.

/// A native concrete tree class shown under `public_module`; Python subclasses get the
/// trampoline `PyPellarTree<Tree>`.
template <class Tree>
auto concrete_tree_class(nb::module_& module, const char* name, const char* public_module) {
  using namespace core::algorithms::py;
  nb::class_<Tree, PellarBaseDecisionTree, PyPellarTree<Tree>> cls(module, name,
                                                                   nb::type_slots(common::py::gc_slots<Tree>));
  set_public_module(cls, public_module);
  return cls;
}

// The constructor of configured trees: (x, y, continuous=None, categorical=None,
// threshold=0.5, min_samples=2, max_depth=-1, maximize=True, find_most_granular=False,
// split_on_features=None, **config). Python subclasses get the trampoline.
template <class Tree, class Cls>
void bind_configured_init(Cls& cls) {
  using namespace nb::literals;
  cls.def("__init__", &core::algorithms::py::init_configured_tree<Tree>, "x"_a.none(), "y"_a.none(),
          "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(), "threshold"_a = 0.5,
          "min_samples"_a = 2, "max_depth"_a = -1, "maximize"_a = true, "find_most_granular"_a = false,
          "split_on_features"_a.none() = nb::none(), "config"_a);
}

/// The two hooks of a concrete tree and its title; each runs `Tree`'s own body.
template <class Tree, class Cls>
void bind_concrete_hooks(Cls& cls) {
  using namespace nb::literals;
  cls.def(
      "calculate_score", [](Tree& t, nb::handle n) { return t.Tree::calculate_score(n); }, "anode"_a,
      "Returns a score for this node.");
  bind_frame_score_split<Tree>(cls);
  cls.def("get_title", [](Tree& t) { return t.Tree::get_title(); });
}

}  // namespace pellar::bindings
