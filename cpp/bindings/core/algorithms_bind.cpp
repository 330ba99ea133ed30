/*
 * Builds the Python `algorithms` package: segment summaries, tree nodes and helpers, the
 * frame-based decision trees, and then the tree families bound in other translation units.
 * `bind_core_algorithms` drives it all, creating one submodule per group and filling them so that
 * base classes are registered before the classes derived from them. The frame trees keep their
 * nodes apart from the tree itself, so most of their operations take the node as an argument,
 * whereas a recursive tree is its own node. Native memos and the summary type outlive single
 * calls, and an exit handler releases them.
 */
#include "bindings/core/algorithms/concrete_tree_binding.hpp"
#include "bindings/core/algorithms/tree_operations_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/base_decision_tree.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/py/rate_gap_decision_tree.hpp"
#include "core/algorithms/py/rca_trees.hpp"
#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/py/split_function.hpp"
#include "core/algorithms/py/tree_memos.hpp"
#include "core/algorithms/py/tree_node.hpp"
#include "core/algorithms/py/tree_trampoline.hpp"
#include "core/algorithms/py/frame_tree_factories.hpp"

namespace pellar::bindings::core_algorithms_dataset_tree_bind {
// These binders are declared here rather than in a header. Namespace and signature must match the
// definitions exactly, or the extension fails to link.
void bind_dataset_trees(nb::module_& algorithms);
}  // namespace pellar::bindings::core_algorithms_dataset_tree_bind

namespace pellar::bindings::core_algorithms_decisiontree_bind {
void bind_decisiontree(nb::module_& algorithms);
}  // namespace pellar::bindings::core_algorithms_decisiontree_bind

namespace pellar::bindings::core_algorithms_bias_trees_bind {
void bind_bias_decision_trees(nb::module_& algorithms);
}  // namespace pellar::bindings::core_algorithms_bias_trees_bind

namespace pellar::bindings::core_algorithms_eda_decisiontree_bind {
void bind_eda_decisiontree(nb::module_& algorithms);
}  // namespace pellar::bindings::core_algorithms_eda_decisiontree_bind

namespace pellar::bindings::core_algorithms_bind {

namespace {

using namespace core::algorithms::py;
using common::py::gc_slots;

constexpr const char* kTreeModule = "pellar_navlet.core.algorithms.abstract_decision_tree";
constexpr const char* kTypesModule = "pellar_navlet.core.algorithms.segment_types";

// Publishes the summary type and a ready-made `dict[str, SegmentSummary]` alias.
void bind_segment_types(nb::module_& module) {
  module.doc() = "Segment summaries: the record every segment tree reports a segment as.";
  nb::object summary = segment_summary_type();
  module.attr("SegmentSummary") = summary;
  nb::handle dict_type = reinterpret_cast<PyObject*>(&PyDict_Type);
  // Calls `dict.__class_getitem__((str, SegmentSummary))`, which is what the subscript `dict[str,
  // SegmentSummary]` does in Python. The key and value types must arrive as one tuple.
  module.attr("SegmentSummaryDict") = dict_type.attr("__class_getitem__")(
      nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)), summary));
}

// Binds the node record used by the frame trees. It has no trampoline, so a Python subclass cannot
// change what native code calls on a node.
void bind_tree_node(nb::module_& module) {
  nb::class_<TreeNode> cls(module, "TreeNode", nb::type_slots(gc_slots<TreeNode>),
                           "One node of a segment tree: its rows of x and y, links, score, rule and depth.");
  set_public_module(cls, kTreeModule);
  // nanobind has already allocated the storage for `self`, so the object is constructed in place
  // with placement new. Extra keyword arguments are accepted and dropped: `TreeNode(depth=1,
  // note=2)` yields a node of depth 1 and keeps nothing of `note`. The masks are read-only
  // afterwards, while links, score, name, sample count and depth can be assigned.
  cls.def(
         "__init__",
         [](TreeNode* self, nb::handle x_mask, nb::handle y_mask, std::int64_t depth, std::string segment_name,
            nb::kwargs) { new (self) TreeNode(x_mask, y_mask, depth, std::move(segment_name)); },
         "x_mask"_a.none() = nb::none(), "y_mask"_a.none() = nb::none(), "depth"_a = 0, "segment_name"_a = "",
         "kwargs"_a)
      .def_prop_ro("x_mask", &TreeNode::x_mask)
      .def_prop_ro("y_mask", &TreeNode::y_mask)
      .def_prop_ro("x_int_mask", &TreeNode::x_int_mask)
      .def_prop_ro("y_int_mask", &TreeNode::y_int_mask)
      .def_rw("child_indices", &TreeNode::child_indices)
      .def_rw("parent_index", &TreeNode::parent_index)
      .def_rw("score", &TreeNode::score, nb::arg("score").none())
      .def_rw("segment_name", &TreeNode::segment_name)
      .def_rw("number_of_samples", &TreeNode::number_of_samples)
      .def_rw("depth", &TreeNode::depth)
      .def("isleaf", &TreeNode::isleaf, "Whether the node has no children.");
}

void bind_helpers(nb::module_& module) {
  // No constructor is bound for `SplitFunction` or `RuleSplitter`, so Python can use instances
  // handed out by native code but cannot create them.
  nb::class_<SplitFunction> split(module, "SplitFunction",
                                  "A split function: element-wise comparison of values with a split value.");
  set_public_module(split, kTreeModule);
  // The split value may be None but `values` may not. `symbol` is worked out from the stored
  // operator at each access.
  split.def("__call__", &SplitFunction::call, "values"_a, "split_value"_a.none())
      .def_prop_ro("symbol", [](const SplitFunction& f) { return split_symbol(f.op); });
  nb::class_<RuleSplitter> splitter(module, "RuleSplitter", "Cuts rule texts outside double quotes and backticks.");
  set_public_module(splitter, kTreeModule);
  splitter.def("split", &RuleSplitter::split, "string"_a).def_prop_ro("pattern", &RuleSplitter::pattern);
}

// The operations of the trees over frames beside those both families share.
template <class Tree, class Cls>
void bind_column_kinds(Cls& cls) {
  // Both arguments of `better_split_score` may be None, so a missing score can be passed on either
  // side of the comparison.
  cls.def(
         "is_categorical", [](Tree& t, const std::string& c) { return t.Tree::is_categorical(c); }, "acolumn"_a)
      .def(
          "is_continuous", [](Tree& t, const std::string& c) { return t.Tree::is_continuous(c); }, "acolumn"_a)
      .def(
          "better_split_score", [](Tree& t, nb::handle a, nb::handle b) { return t.Tree::better_split_score(a, b); },
          "ascore1"_a.none(), "ascore2"_a.none());
}

// Binds the abstract frame tree by combining the shared operation groups with the members that
// belong to this class alone. It must run before `bind_pellar_tree`, which names this type as its
// base.
void bind_base_tree(nb::module_& module) {
  using Base = BaseDecisionTree;
  nb::class_<Base, PyTree<Base>> cls(module, "BaseDecisionTree", nb::type_slots(gc_slots<Base>),
                                     "The abstract segment tree over two frames.");
  set_public_module(cls, kTreeModule);
  // The labels are paired with the parameters of `init_base_decision_tree` by position. Exchanging
  // two labels of compatible types would still compile but send keyword arguments to the wrong
  // parameter.
  cls.def("__init__", &init_base_decision_tree, "x"_a.none(), "y"_a.none(), "min_samples"_a = 2, "max_depth"_a = -1,
          "disjoint_mask"_a = false, "kwargs"_a);
  bind_column_kinds<Base>(cls);
  bind_node_rules<Base>(cls);
  bind_node_search<Base>(cls);
  bind_split_scoring<Base>(cls);
  bind_segment_listing<Base>(cls);
  // As in the shared groups, the methods call `Base`'s bodies by name, so a Python override can
  // use `super()` without calling itself. `x` and `y` return the value arrays of the stored
  // frames, not frames; the column names are available separately as `x_columns` and `y_columns`.
  // Leaving out `afeature` passes None to the masked-feature getters.
  cls.def("get_title", [](Base& t) { return t.Base::get_title(); })
      .def(
          "create_split_node",
          [](Base& t, nb::handle n, nb::handle f, nb::handle v, const std::string& symbol, const std::string& column) {
            // Mind the order: the split function and its value come before the symbol and the
            // column name, while `score_split` of the frame trees takes the feature first and the
            // value after the function.
            return t.Base::create_split_node(n, f, v, symbol, column);
          },
          "anode"_a, "splitfunc"_a, "split_value"_a.none(), "split_symbol"_a, "column_name"_a)
      .def("build_decision_tree", [](Base& t) { t.Base::build_decision_tree(); })
      .def(
          "get_x_masked_feature",
          [](Base& t, nb::handle n, nb::handle f) { return t.Base::get_x_masked_feature(n, f); }, "anode"_a,
          "afeature"_a.none() = nb::none())
      .def(
          "get_x_masked", [](Base& t, nb::handle n) { return t.Base::get_x_masked(n); }, "anode"_a)
      .def(
          "get_y_masked_feature",
          [](Base& t, nb::handle n, nb::handle f) { return t.Base::get_y_masked_feature(n, f); }, "anode"_a,
          "afeature"_a.none() = nb::none())
      .def(
          "get_y_masked", [](Base& t, nb::handle n) { return t.Base::get_y_masked(n); }, "anode"_a)
      .def_prop_ro("x", [](const Base& tree) { return tree.x_frame().values_array(); })
      .def_prop_ro("y", [](const Base& tree) { return tree.y_frame().values_array(); })
      .def_prop_ro("x_columns", &Base::x_columns)
      .def_prop_ro("y_columns", &Base::y_columns)
      .def_rw("nodes", &Base::nodes)
      .def_rw("min_samples", &Base::min_samples)
      .def_rw("max_depth", &Base::max_depth)
      .def_rw("disjoint_mask", &Base::disjoint_mask)
      .def_rw("number_of_samples", &Base::number_of_samples)
      .def_rw("number_of_features", &Base::number_of_features)
      .def_rw("logger", &Base::logger);
  // `find_best_split` and `build_decision_tree` are left out of the list, so the search and the
  // growth are inherited while the column kinds, scoring and node rules are left to subclasses.
  common::py::declare_abstract(
      cls, {"is_categorical", "is_continuous", "calculate_score", "better_split_score", "score_split_categorical",
            "score_split_continuous", "stop_split", "get_real_name", "is_node_segment_valid", "exceeds_threshold"});
}

// Binds the configured layer, which supplies nine of the ten names that `BaseDecisionTree`
// declares abstract: three column-kind operations, four node rules and two split scorers. Only
// `calculate_score` stays open.
void bind_pellar_tree(nb::module_& module) {
  using Tree = PellarBaseDecisionTree;
  nb::class_<Tree, BaseDecisionTree, PyPellarTree<Tree>> cls(
      module, "PellarBaseDecisionTree", nb::type_slots(gc_slots<Tree>),
      "The configured base of every concrete segment tree: column kinds, threshold, stop rule and names.");
  set_public_module(cls, kTreeModule);
  bind_configured_init<Tree>(cls);
  bind_column_kinds<Tree>(cls);
  bind_node_rules<Tree>(cls);
  bind_frame_score_split<Tree>(cls);
  bind_split_scoring<Tree>(cls);
  // Replaces the inherited `simplify_segment_name` with a version that also accepts `quote_cat`.
  // The flag has no effect on the result; it only lets calls that pass it succeed.
  bind_configured_members<Tree>(cls);
  // These four properties are assigned through setter methods, whereas settings such as
  // `threshold` are plain fields written directly. Turning them into `def_rw` would bypass
  // whatever the setters do.
  cls.def_static("guess_categorical_continuous", &Tree::guess_categorical_continuous, "data"_a, "acolumns"_a)
      .def_prop_rw("continuous", &Tree::continuous, &Tree::set_continuous)
      .def_prop_rw("categorical", &Tree::categorical, &Tree::set_categorical)
      .def_prop_rw("split_on_features", &Tree::split_on_features, &Tree::set_split_on_features)
      .def_prop_rw("cat_sets", &Tree::cat_sets, &Tree::set_cat_sets);
  // `score_split` is newly abstract at this level: the base tree does not bind it, and the two
  // split scorers no longer appear in the list.
  common::py::declare_abstract(cls, {"calculate_score", "score_split"});
}

// Binds a concrete tree under a name with a leading underscore, which marks it as internal by
// Python convention. It takes the configured constructor unchanged, whereas the drift, metric and
// concept drift trees below each bind their own.
void bind_reference_tree(nb::module_& module) {
  using Tree = RateGapDecisionTree;
  nb::class_<Tree, PellarBaseDecisionTree, PyPellarTree<Tree>> cls(
      module, "_RateGapDecisionTree", nb::type_slots(gc_slots<Tree>),
      "A native concrete tree scoring gaps between counted shares (for checks and measurements).");
  bind_configured_init<Tree>(cls);
  bind_concrete_hooks<Tree>(cls);
}

// Binds the feature drift tree into a submodule of its own. The class still depends on the base
// trees having been registered beforehand.
void bind_drift_tree(nb::module_& module) {
  using Tree = DriftDecisionTree;
  module.doc() = "The segment tree of feature drift.";
  auto cls =
      concrete_tree_class<Tree>(module, "PellarDriftDecisionTree", "pellar_navlet.core.algorithms.drift_decision_tree");
  // `score_feature` has no default, so it must be passed along with `x` and `y`, while `measure`
  // and the column lists may be left as None.
  cls.def("__init__", &init_drift_decision_tree, "x"_a.none(), "y"_a.none(), "score_feature"_a,
          "measure"_a.none() = nb::none(), "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(),
          "maximize"_a = true, "threshold"_a = 0.5, "min_samples"_a = 2, "max_depth"_a = -1,
          "find_most_granular"_a = false, "split_on_features"_a.none() = nb::none(), "kwargs"_a);
  bind_concrete_hooks<Tree>(cls);
  // `is_split_feature` is bound again so that Python reaches this tree's rule; the inherited
  // lambda would run the configured base's body. `kwargs` has no storage of its own and reads the
  // `config` field at each access.
  cls.def(
         "is_split_feature", [](Tree& t, const std::string& c) { return t.Tree::is_split_feature(c); }, "acolumn"_a)
      .def_rw("score_feature", &Tree::score_feature)
      .def_rw("measure", &Tree::measure)
      .def_prop_ro("kwargs", [](Tree& t) { return t.config; })
      .def_prop_ro("_native_path", [](Tree& t) { return t.native_ready(); });
}

// Binds the model metric tree, which can be given a model, predictions or both, and optional
// protected values.
void bind_metric_tree(nb::module_& module) {
  using Tree = MetricDecisionTree;
  module.doc() = "The segment tree of model metrics.";
  auto cls = concrete_tree_class<Tree>(module, "PellarMetricDecisionTree",
                                       "pellar_navlet.core.algorithms.metric_decision_tree");
  // Only `x` and `y` lack defaults; `metric`, `model`, `predictions` and `protected` may each be
  // None as far as the binding is concerned, so any rule about which must be present belongs to
  // `init_metric_decision_tree`.
  cls.def("__init__", &init_metric_decision_tree, "x"_a.none(), "y"_a.none(), "metric"_a.none() = nb::none(),
          "model"_a.none() = nb::none(), "predictions"_a.none() = nb::none(), "protected"_a.none() = nb::none(),
          "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(), "maximize"_a = true,
          "threshold"_a = 0.5, "min_samples"_a = 2, "max_depth"_a = -1, "use_metric_diff"_a = false,
          "find_most_granular"_a = false, "split_on_features"_a.none() = nb::none(), "kwargs"_a);
  bind_concrete_hooks<Tree>(cls);
  // The three getters take a node, while the properties `protected` and `predictions` expose what
  // is stored on the tree itself. `protected` maps to the field `protected_values`, since the bare
  // word is reserved in C++. `_score_masked_segment` may be called with the node alone, in which
  // case the mask is None.
  cls.def(
         "get_predictions", [](Tree& t, nb::handle n) { return t.get_predictions(n); }, "anode"_a)
      .def(
          "get_protected", [](Tree& t, nb::handle n) { return t.get_protected(n); }, "anode"_a)
      .def(
          "get_target", [](Tree& t, nb::handle n) { return t.get_target(n); }, "anode"_a)
      .def(
          "_score_masked_segment", [](Tree& t, nb::handle n, nb::handle m) { return t.score_masked_segment(n, m); },
          "anode"_a, "masked_segment"_a.none() = nb::none())
      .def_rw("protected", &Tree::protected_values, nb::arg("value").none())
      .def_rw("metric", &Tree::metric)
      .def_rw("model", &Tree::model, nb::arg("value").none())
      .def_rw("predictions", &Tree::predictions, nb::arg("value").none())
      .def_rw("use_metric_diff", &Tree::use_metric_diff)
      .def_prop_ro("_native_path", [](Tree& t) { return t.native_ready(); });
}

// Binds the concept drift tree, which needs a second column, `target_feature`, beside the
// `score_feature` that the drift tree also takes.
void bind_concept_tree(nb::module_& module) {
  using Tree = ConceptDriftDecisionTree;
  module.doc() = "The segment tree of concept drift.";
  auto cls = concrete_tree_class<Tree>(module, "PellarConceptDriftDecisionTree",
                                       "pellar_navlet.core.algorithms.concept_drift_decision_tree");
  // `score_feature` and `target_feature` are both required and stand third and fourth; calls that
  // pass them by position must keep that order. `number_of_bins` defaults to 10 and follows the
  // settings shared with the drift tree, so those keep their relative positions.
  cls.def("__init__", &init_concept_drift_decision_tree, "x"_a.none(), "y"_a.none(), "score_feature"_a,
          "target_feature"_a, "measure"_a.none() = nb::none(), "continuous"_a.none() = nb::none(),
          "categorical"_a.none() = nb::none(), "maximize"_a = true, "threshold"_a = 0.5, "min_samples"_a = 2,
          "max_depth"_a = -1, "find_most_granular"_a = false, "split_on_features"_a.none() = nb::none(),
          "number_of_bins"_a = 10, "target_categorical"_a.none() = nb::none(), "kwargs"_a);
  bind_concrete_hooks<Tree>(cls);
  // `stop_split` is bound again here as well as `is_split_feature`, as this tree names its own
  // body for both. The keyword of `_score_masked_segment` is `masked_segments` in the plural,
  // unlike the metric tree's `masked_segment`, so keyword calls cannot be shared between the two.
  // `calculate_conditionals` is static and needs no tree.
  cls.def(
         "is_split_feature", [](Tree& t, const std::string& c) { return t.Tree::is_split_feature(c); }, "acolumn"_a)
      .def(
          "stop_split", [](Tree& t, nb::handle n) { return t.Tree::stop_split(n); }, "anode"_a)
      .def(
          "get_counter_values",
          [](Tree& t, nb::handle values, nb::handle all_values, bool categorical) {
            return t.get_counter_values(values, all_values, categorical);
          },
          "values"_a, "all_values"_a, "is_categorical"_a = true)
      .def_static("calculate_conditionals", &Tree::calculate_conditionals, "target_counter"_a, "feature_counter"_a,
                  "target_values"_a, "feature_values"_a)
      .def(
          "_score_masked_segment", [](Tree& t, nb::handle n, nb::handle m) { return t.score_masked_segment(n, m); },
          "anode"_a, "masked_segments"_a.none() = nb::none())
      .def_rw("score_feature", &Tree::score_feature)
      .def_rw("target_feature", &Tree::target_feature)
      .def_rw("measure", &Tree::measure)
      .def_rw("number_of_bins", &Tree::number_of_bins)
      .def_prop_ro("_feature_values_all", [](Tree& t) { return t.values_all(true); })
      .def_prop_ro("_target_values_all", [](Tree& t) { return t.values_all(false); })
      .def_prop_ro("_native_path", [](Tree& t) { return t.native_ready(); });
}

}  // namespace

// Entry point that creates the `algorithms` submodule and runs the binders.
void bind_core_algorithms(nb::module_& core) {
  nb::module_ algorithms = def_submodule(core, "algorithms");
  algorithms.doc() = "The segment trees of the library.";
  nb::module_ segment_types = def_submodule(algorithms, "segment_types");
  bind_segment_types(segment_types);
  nb::module_ trees = def_submodule(algorithms, "abstract_decision_tree");
  trees.doc() = "Tree nodes, the base decision tree and the configured base tree.";
  // From here to `bind_reference_tree` the order matters: the base tree precedes the configured
  // tree, which precedes each concrete one.
  bind_tree_node(trees);
  bind_helpers(trees);
  bind_base_tree(trees);
  bind_pellar_tree(trees);
  bind_reference_tree(trees);
  nb::module_ drift = def_submodule(algorithms, "drift_decision_tree");
  bind_drift_tree(drift);
  nb::module_ metric = def_submodule(algorithms, "metric_decision_tree");
  bind_metric_tree(metric);
  // Called `concept_module` because `concept` is a keyword from C++20 onwards.
  nb::module_ concept_module = def_submodule(algorithms, "concept_drift_decision_tree");
  bind_concept_tree(concept_module);
  core_algorithms_dataset_tree_bind::bind_dataset_trees(algorithms);
  // Must come before the EDA binder below, whose base class derives from the `RecursiveTree`
  // registered by this call.
  core_algorithms_decisiontree_bind::bind_decisiontree(algorithms);
  core_algorithms_bias_trees_bind::bind_bias_decision_trees(algorithms);
  core_algorithms_eda_decisiontree_bind::bind_eda_decisiontree(algorithms);
  // Returns four counts in a fixed order: x feature, x, y feature, y. A caller reads them by
  // position, so index 2 is the y feature memo, and the order must not change.
  trees.def("_memo_sizes", [] {
    return std::vector<std::size_t>{memo_size(MemoKind::kXFeature), memo_size(MemoKind::kX),
                                    memo_size(MemoKind::kYFeature), memo_size(MemoKind::kY)};
  });
  // Lets Python empty the memos at any time, with the same call that the exit handler makes.
  trees.def("_clear_memos", [] { clear_memos(); });
  // The memos hold trees and nodes: they are emptied when the interpreter exits, before
  // the extension's objects are torn down.
  common::py::cached_module("atexit").attr("register")(nb::cpp_function([] {
    // atexit runs its callbacks in reverse order of registration, so handlers registered after
    // this import run first and can still use the trees with their memos filled.
    clear_memos();
    // Clears the summary type held on the native side. The `SegmentSummary` module attribute keeps
    // a reference of its own.
    clear_segment_summary_type();
  }));
}

}  // namespace pellar::bindings::core_algorithms_bind
