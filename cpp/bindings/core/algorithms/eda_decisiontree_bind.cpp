/*
 * Registers the EDA segment trees with Python as a chain of three classes: a base that extends the
 * recursive trees, a configured base with column kinds and the split search, and one concrete
 * tree. Each level binds again the hooks it implements, because the lambdas inherited from the
 * level above call that level's bodies by name. The root class `RecursiveTree` is registered by
 * the decisiontree bindings, which therefore have to run first.
 */
#include "bindings/core/algorithms/recursive_node_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "core/algorithms/py/eda_trampoline.hpp"

namespace pellar::bindings::core_algorithms_eda_decisiontree_bind {

namespace {

using namespace core::algorithms::py::decisiontree;
using common::py::gc_slots;

constexpr const char* kModule = "pellar_navlet.core.algorithms.eda_decisiontree";

// The fields the EDA nodes add to those of the recursive trees.
template <class Tree, class Cls>
void bind_node_fields(Cls& cls) {
  // Bound once, on the EDA base; the derived classes reach these fields through ordinary Python
  // inheritance.
  cls.def_rw("significance", &Tree::significance).def_rw("split_item", &Tree::split_item, nb::arg("value").none());
}

// The scorers, bound again on each class so that each names its own implementation.
template <class Tree, class Cls>
void bind_scorers(Cls& cls) {
  // Unlike the issue trees, the categorical scorer here takes a value as well as a column, and
  // `score_segment` takes no column. The categorical value may be None; the continuous one lacks
  // `.none()`, so nanobind rejects None with a TypeError before the scorer runs.
  cls.def(
         "score_split_categorical",
         [](Tree& t, nb::handle v, std::int64_t c) { return t.Tree::score_split_categorical(v, c); },
         "split_value"_a.none(), "split_col_idx"_a)
      .def(
          "score_split_continuous",
          [](Tree& t, nb::handle v, std::int64_t c) { return t.Tree::score_split_continuous(v, c); }, "split_value"_a,
          "split_col_idx"_a)
      .def("score_segment", [](Tree& t, nb::handle s) { return t.Tree::score_segment(s); }, "segment"_a);
}

void bind_base(nb::module_& module) {
  using Tree = EdaTreeBase;
  auto cls = recursive_tree_class<Tree, RecursiveTree, PyEdaTree<Tree>>(
      module, "BaseEDADecisionTree",
      "A segment tree whose nodes are scored by how far their target lies from the whole target.", kModule);
  bind_growth_hooks<Tree>(cls);
  // `calculate_score` runs the C++ method `score_pair`. `initialize_score_measure` is bound to an
  // empty body on purpose: without it, a Python call would fall through to the lambda of the root
  // tree and run `RecursiveTree`'s version. `get_segments` gains a `simplify` flag that the root's
  // binding does not have.
  cls.def(
         "is_categorical", [](Tree& t, nb::handle c) { return t.Tree::is_categorical(c); }, "acolumn"_a)
      .def(
          "is_continuous", [](Tree& t, nb::handle c) { return t.Tree::is_continuous(c); }, "acolumn"_a)
      .def("calculate_score", [](Tree& t) { return t.Tree::score_pair(); })
      .def("initialize_score_measure", [](Tree&) {})
      .def(
          "get_segments", [](Tree& t, bool simplify) { return t.Tree::segments(simplify); }, "simplify"_a = true)
      .def(
          "simplify_segment_name", [](Tree& t, const std::string& name) { return t.Tree::simplify_segment_name(name); },
          "asegment_name"_a);
  bind_node_fields<Tree>(cls);
  // `initialize_score_measure` is not listed, unlike on the root, because the empty body above
  // already satisfies it.
  common::py::declare_abstract(cls, {"is_categorical", "is_continuous", "calculate_score", "find_best_split"});
}

// Supplies the column kinds and `find_best_split` that the EDA base leaves abstract. The remaining
// growth hooks, such as `isleaf` and `stop_split`, are not bound again and resolve to the EDA
// base.
void bind_pellar_base(nb::module_& module) {
  using Tree = PellarEdaTreeBase;
  auto cls = recursive_tree_class<Tree, EdaTreeBase, PyPellarEdaTree<Tree>>(
      module, "PellarBaseEDADecisionTree", "Abstract decision tree for pellar segmentation", kModule);
  cls.def(
         "is_categorical", [](Tree& t, nb::handle c) { return t.Tree::is_categorical(c); }, "acolumn"_a)
      .def(
          "is_continuous", [](Tree& t, nb::handle c) { return t.Tree::is_continuous(c); }, "acolumn"_a)
      .def("is_valid_segment", [](Tree& t) { return t.Tree::is_valid_segment(); })
      .def("find_best_split", [](Tree& t) { return t.Tree::find_best_split(); })
      .def_rw("continuous", &Tree::continuous)
      .def_rw("categorical", &Tree::categorical)
      .def_rw("distance_metric", &Tree::distance_metric)
      .def_rw("threshold", &Tree::threshold);
  bind_scorers<Tree>(cls);
  // The scorers just bound remain abstract here; `bind_concrete` binds all four of these names
  // again.
  common::py::declare_abstract(
      cls, {"calculate_score", "score_split_categorical", "score_split_continuous", "score_segment"});
}

void bind_concrete(nb::module_& module) {
  using Tree = PellarEdaTree;
  auto cls = recursive_tree_class<Tree, PellarEdaTreeBase, PyConcreteEdaTree>(
      module, "PellarEDADecisionTree", "Segments whose target is distributed differently from the whole target.",
      kModule);
  // `calculate_score` has to be bound again although it runs `score_pair` as on the EDA base: the
  // configured base in between declares the name abstract.
  cls.def(
         "get_demographic_summary", [](Tree& t, bool merge) { return t.get_demographic_summary(merge); },
         "merge_subsegments"_a = true)
      .def(
          "_score_masked_segment", [](Tree& t, nb::handle m) { return t.Tree::score_masked_segment(m); },
          "masked_segment"_a)
      .def("calculate_score", [](Tree& t) { return t.Tree::score_pair(); });
  bind_scorers<Tree>(cls);
}

}  // namespace

// Each call registers the base class of the next, so the order is fixed from `EdaTreeBase` down to
// `PellarEdaTree`.
void bind_eda_decisiontree(nb::module_& algorithms) {
  nb::module_ module = def_submodule(algorithms, "eda_decisiontree");
  module.doc() = "The EDA tree: segments whose target is distributed differently from the whole target.";
  bind_base(module);
  bind_pellar_base(module);
  bind_concrete(module);
}

}  // namespace pellar::bindings::core_algorithms_eda_decisiontree_bind
