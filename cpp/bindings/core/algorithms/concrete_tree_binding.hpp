#pragma once

#include <utility>

#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"

namespace pellar::bindings {

// Binding a native concrete segment tree `Tree` (a subclass of PellarBaseDecisionTree):
//
//   nb::class_<Tree, PellarBaseDecisionTree, PyPellarTree<Tree>> cls(
//       module, "PellarDriftDecisionTree", nb::type_slots(common::py::gc_slots<Tree>), "...");
//   bind_configured_init<Tree, PyPellarTree<Tree>>(cls);
//   bind_concrete_hooks<Tree>(cls);
//
// The class's own dictionary then holds `calculate_score` and `score_split`, so it can be
// made; Python subclasses of it may still replace any operation.

// The constructor of configured trees: (x, y, continuous=None, categorical=None,
// threshold=0.5, min_samples=2, max_depth=-1, maximize=True, find_most_granular=False,
// split_on_features=None, **config). Python subclasses get the trampoline `Alias`.
template <class Tree, class Alias, class Cls>
void bind_configured_init(Cls& cls) {
  using namespace core::algorithms::py;
  using namespace nb::literals;
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, nb::handle continuous, nb::handle categorical,
         double threshold, std::int64_t min_samples, std::int64_t max_depth, bool maximize, bool find_most_granular,
         nb::handle split_on_features, nb::kwargs config) {
        common::py::ensure_concrete(self.h);
        if (y.is_none()) throw nb::type_error("a segment tree needs both frames");
        PellarSettings settings = PellarBaseDecisionTree::prepare(
            nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.h.ptr()))), x, continuous, categorical, threshold,
            maximize, find_most_granular, split_on_features, nb::dict(config));
        if (nb::detail::nb_inst_python_derived(self.h.ptr())) {
          new (self.p) Alias(x, y, min_samples, max_depth, std::move(settings));
        } else {
          new (self.p) Tree(x, y, min_samples, max_depth, std::move(settings));
        }
        self.p->attach(self.h);
      },
      "x"_a.none(), "y"_a.none(), "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(),
      "threshold"_a = 0.5, "min_samples"_a = 2, "max_depth"_a = -1, "maximize"_a = true,
      "find_most_granular"_a = false, "split_on_features"_a.none() = nb::none(), "config"_a);
}

/// The two hooks of a concrete tree and its title; each runs `Tree`'s own body.
template <class Tree, class Cls>
void bind_concrete_hooks(Cls& cls) {
  using namespace nb::literals;
  cls.def("calculate_score", [](Tree& t, nb::handle n) { return t.Tree::calculate_score(n); }, "anode"_a)
      .def(
          "score_split",
          [](Tree& t, nb::handle n, const std::string& f, nb::handle fn, nb::handle v, const std::string& s) {
            return t.Tree::score_split(n, f, fn, v, s);
          },
          "anode"_a, "split_feature"_a, "split_function"_a, "split_value"_a.none(), "split_symbol"_a)
      .def("get_title", [](Tree& t) { return t.Tree::get_title(); });
}

}  // namespace pellar::bindings
