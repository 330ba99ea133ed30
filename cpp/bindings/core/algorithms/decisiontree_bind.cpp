/*
 * Registers the recursive bias trees with Python through nanobind: a root segment tree, an
 * issue-tree base with the settings and the split search, and three concrete trees that differ in
 * how they score. Hooks that a subclass may replace are bound as lambdas naming the body to run,
 * `t.Tree::method()`, so that `super().method()` in a Python override reaches the native body
 * instead of being dispatched back to the override. Registration runs from base to derived,
 * because nanobind has to know a base type before a class that derives from it.
 */
#include "bindings/core/algorithms/recursive_node_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "core/algorithms/py/issue_trees.hpp"
#include "core/algorithms/py/recursive_trampoline.hpp"

namespace pellar::bindings::core_algorithms_decisiontree_bind {

namespace {

using namespace core::algorithms::py;
using namespace core::algorithms::py::decisiontree;
using common::py::gc_slots;

// Path handed to `set_public_module` for the tree classes, directly or through
// `recursive_tree_class`; `_SharedTables` is registered without it.
constexpr const char* kModule = "pellar_navlet.core.algorithms.decisiontree";

// Binds the root of this hierarchy. The class is assembled by hand because `recursive_tree_class`
// needs a `Base` type and this one has none; the constructor and growth hooks still come from the
// same shared helpers.
void bind_base(nb::module_& module) {
  using Tree = RecursiveTree;
  // Python also has a `BaseDecisionTree` in the `abstract_decision_tree` module. That one wraps
  // another C++ type, so the two are unrelated and neither can stand in for the other.
  nb::class_<Tree, PyRecursiveTree<Tree>> cls(
      module, "BaseDecisionTree", nb::type_slots(gc_slots<Tree>),
      "A recursive segment tree: every node is a tree that scores itself and grows its subtree when made.");
  set_public_module(cls, kModule);
  bind_node_init<Tree, PyRecursiveTree<Tree>>(cls);
  bind_growth_hooks<Tree>(cls);
  // The `def_rw` members are written straight into the C++ object: assigning `max_depth` on a
  // finished tree stores the number and does not grow the tree again. `segment_name` is the
  // exception, as assigning it runs `rename`. `x` and `y` are read through `table()` and cannot be
  // assigned.
  cls.def("calculate_score", [](Tree& t) { return t.Tree::calculate_score(); })
      .def("initialize_score_measure", [](Tree& t) { t.Tree::initialize_score_measure(); })
      .def("get_segments", [](Tree& t) { return t.Tree::get_segments(); })
      .def("get_all_segments", [](Tree& t) { return t.Tree::get_all_segments(); })
      .def_prop_ro("x", [](Tree& t) { return t.table().x; })
      .def_prop_ro("y", [](Tree& t) { return t.table().y; })
      .def_prop_ro("mask", &Tree::mask)
      .def_prop_ro("x_mask", &Tree::x_mask)
      .def_prop_ro("y_mask", &Tree::y_mask)
      .def_rw("children", &Tree::children)
      .def_rw("score", &Tree::score)
      .def_rw("split_column", &Tree::split_column, nb::arg("value").none())
      .def_rw("split_items", &Tree::split_items)
      .def_rw("depth", &Tree::depth)
      .def_rw("min_samples", &Tree::min_samples)
      .def_rw("max_depth", &Tree::max_depth)
      .def_rw("number_of_samples", &Tree::number_of_samples)
      .def_rw("number_of_features", &Tree::number_of_features)
      .def_prop_rw(
          "segment_name", [](const Tree& t) { return t.name(); },
          [](Tree& t, std::string text) { t.rename(std::move(text)); })
      .def_rw("config", &Tree::config);
  // Every name listed has a native body bound above, so a subclass that supplies its own version
  // can still call up to that body with `super()`.
  common::py::declare_abstract(cls, {"calculate_score", "find_best_split", "initialize_score_measure"});
}

// The scores of a segment and of a split that an issue tree's subclasses may replace, each
// calling the tree's own when not replaced.
template <class Tree, class Cls>
void bind_split_scores(Cls& cls) {
  // Columns are passed as integer indices, and the argument order differs between the scorers:
  // `score_segment` takes the column first, while `score_split_continuous` takes it last.
  // `score_split_continuous(0.5, 3)` therefore means value 0.5 on column 3.
  cls.def(
         "score_segment", [](Tree& t, std::int64_t c, nb::handle s) { return t.Tree::score_segment(c, s); }, "acol"_a,
         "segment"_a)
      .def(
          "score_split_categorical", [](Tree& t, std::int64_t c) { return t.Tree::score_split_categorical(c); },
          "split_col_idx"_a)
      .def(
          "score_split_continuous",
          [](Tree& t, double v, std::int64_t c) { return t.Tree::score_split_continuous(v, c); }, "split_value"_a,
          "split_col_idx"_a);
}

// Binds the layer between the root tree and the concrete issue trees. It has to run after
// `bind_base`, since it names `RecursiveTree` as its base.
void bind_issue_base(nb::module_& module) {
  using Tree = IssueTreeBase;
  auto cls = recursive_tree_class<Tree, RecursiveTree, PyIssueTree<Tree>>(
      module, "PellarBaseDecisionTree",
      "The base of the recursive bias trees: settings, leaf and segment rules and the split search.", kModule);
  // Hooks already bound on the root are bound again here because the root's lambdas call
  // `RecursiveTree`'s bodies by name; without these, a Python call would skip the versions of this
  // class. The C++ field is `protected_attribute` because `protected` is a reserved word, but
  // Python sees it as `protected`.
  cls.def("initialize_score_measure", [](Tree& t) { t.Tree::initialize_score_measure(); })
      .def("isleaf", [](Tree& t) { return t.Tree::isleaf(); })
      .def("is_valid_segment", [](Tree& t) { return t.Tree::is_valid_segment(); })
      .def("find_best_split", [](Tree& t) { return t.Tree::find_best_split(); })
      .def("get_issue_segments_by_feature", [](Tree& t) { return t.Tree::get_issue_segments_by_feature(); })
      .def(
          "get_measure", [](Tree& t, std::int64_t c) { return t.Tree::get_measure(c); }, "col1"_a)
      .def_rw("continuous", &Tree::continuous)
      .def_rw("categorical", &Tree::categorical)
      .def_rw("cont_cont_measure", &Tree::cont_cont_measure)
      .def_rw("cat_cat_measure", &Tree::cat_cat_measure)
      .def_rw("cat_cont_measure", &Tree::cat_cont_measure)
      .def_rw("binary_cont_measure", &Tree::binary_cont_measure)
      .def_rw("threshold", &Tree::threshold)
      .def_rw("score_feature", &Tree::score_feature, nb::arg("value").none())
      .def_rw("protected", &Tree::protected_attribute, nb::arg("value").none())
      .def_rw("privileged", &Tree::privileged, nb::arg("value").none())
      .def_rw("unprivileged", &Tree::unprivileged, nb::arg("value").none())
      .def_rw("positive_class", &Tree::positive_class, nb::arg("value").none())
      .def_rw("negative_class", &Tree::negative_class, nb::arg("value").none())
      .def_prop_ro("score_feature_idx",
                   [](Tree& t) {
                     // An index that is not set surfaces as AttributeError rather than None, so
                     // `hasattr` gives False and `getattr` with a default returns the default. The
                     // check must precede the dereference of the empty value.
                     if (!t.score_feature_idx) throw nb::attribute_error("score_feature_idx");
                     return *t.score_feature_idx;
                   })
      .def_rw("score_measure", &Tree::score_measure, nb::arg("value").none());
  bind_split_scores<Tree>(cls);
  // `initialize_score_measure` and `find_best_split` are abstract on the root but missing from
  // this list, as this class binds both.
  common::py::declare_abstract(
      cls, {"calculate_score", "score_split_categorical", "score_split_continuous", "score_segment"});
}

// Rebinds the four members that `bind_issue_base` declares abstract. A concrete tree that left
// this out would inherit the base's lambdas, which run `IssueTreeBase`'s bodies whatever the
// object's real type.
template <class Tree, class Cls>
void bind_issue_scorers(Cls& cls) {
  cls.def("calculate_score", [](Tree& t) { return t.Tree::calculate_score(); });
  bind_split_scores<Tree>(cls);
}

void bind_issue_trees(nb::module_& module) {
  {
    using Tree = ProxyIssueDecisionTree;
    auto cls = recursive_tree_class<Tree, IssueTreeBase, PyIssueTree<Tree>>(
        module, "ProxyIssueDecisionTree",
        "Segments in which the score feature acts as a proxy of the protected attribute.", kModule);
    bind_issue_scorers<Tree>(cls);
    cls.def("get_measure", [](Tree& t, std::int64_t c) { return t.Tree::get_measure(c); }, "col1"_a);
  }
  {
    using Tree = CorrelationIssueDecisionTree;
    // Built without `recursive_tree_class`, which would also bind the common constructor. nanobind
    // tries overloads in the order they were bound, and the common one would absorb
    // `target_continuous` into its `**kwargs` before the constructor below was tried.
    nb::class_<Tree, IssueTreeBase, PyIssueTree<Tree>> cls(
        module, "CorrelationIssueDecisionTree", nb::type_slots(gc_slots<Tree>), "Correlation Difference Decision Tree");
    set_public_module(cls, kModule);
    // The first eight parameters match the other recursive trees, so positional calls stay
    // interchangeable; `target_continuous` comes ninth. The labels are matched to the parameters
    // of `init_correlation_issue_tree` by position, so both must be reordered together.
    cls.def("__init__", &init_correlation_issue_tree, "x"_a.none(), "y"_a.none(), "mask"_a.none() = nb::none(),
            "depth"_a = 0, "min_samples"_a = 2, "max_depth"_a = -1, "build"_a = true, "segment_name"_a = "",
            "target_continuous"_a = false, "kwargs"_a);
    cls.def(
        "corr_diff_abs", [](Tree& t, nb::handle a, nb::handle b) { return t.corr_diff_abs_masks(a, b); }, "amask1"_a,
        "amask2"_a);
    bind_issue_scorers<Tree>(cls);
    cls.def(
           "get_measure", [](Tree& t, std::int64_t c) { return t.Tree::get_measure(c); }, "col1"_a)
        .def_rw("target_continuous", &Tree::target_continuous);
  }
  {
    using Tree = SkewIssueDecisionTree;
    auto cls = recursive_tree_class<Tree, IssueTreeBase, PyIssueTree<Tree>>(module, "SkewIssueDecisionTree",
                                                                            "Skew issue decision tree class.", kModule);
    cls.def(
        "_score_masked_segment", [](Tree& t, nb::handle m) { return t.score_masked_segment(m); }, "masked_segment"_a);
    bind_issue_scorers<Tree>(cls);
  }
}

}  // namespace

// The three bind calls must stay in this order, each one registering the base type that the next
// one needs.
void bind_decisiontree(nb::module_& algorithms) {
  nb::module_ module = def_submodule(algorithms, "decisiontree");
  module.doc() = "The recursive bias trees: proxy, correlation and skew issue trees.";
  bind_base(module);
  bind_issue_base(module);
  bind_issue_trees(module);
  // `__enter__` returns None, so `with _SharedTables() as t` leaves `t` as None. `__exit__`
  // accepts the three exception arguments and also returns None, so an exception raised inside the
  // block still propagates after `exit()` has run.
  nb::class_<SharedTables>(module, "_SharedTables",
                           "Within it, trees made over the same x and y objects convert them once.")
      .def(nb::init<>())
      .def("__enter__", [](SharedTables& tables) { tables.enter(); })
      .def("__exit__", [](SharedTables& tables, nb::args) { tables.exit(); }, "args"_a);
}

}  // namespace pellar::bindings::core_algorithms_decisiontree_bind
