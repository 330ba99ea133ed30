/*
 * Binds the segment trees that work on datasets through condition texts, spread over three Python
 * modules. A node type and an abstract base come first, then a scored base with thresholds and
 * split features, and finally the drift and metric trees that can be created directly. Each level
 * binds its own versions of the operations it redefines, since the bound functions call one fixed
 * class's body. Registration has to follow the inheritance order, with the split mode enum ahead
 * of the constructors that use it as a default.
 */
#include "bindings/core/algorithms/tree_operations_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "core/algorithms/py/dataset_tree_factories.hpp"

namespace pellar::bindings::core_algorithms_dataset_tree_bind {

namespace {

using namespace core::algorithms::py;
using common::py::gc_slots;

constexpr const char* kDatasetTreeModule = "pellar_navlet.core.algorithms.abstract_dataset_decision_tree";
constexpr const char* kDriftTreeModule = "pellar_navlet.core.algorithms.drift_dataset_decision_tree";
constexpr const char* kMetricTreeModule = "pellar_navlet.core.algorithms.metric_dataset_decision_tree";

// `parent_index`, `child_indices` and `score` are not constructor arguments; they are filled in
// through the properties once the node exists. Nodes refer to each other by index rather than by
// object, so an index has meaning only together with the tree's `nodes`. The `none()` on a
// property lets its setter take None, so `y_dataset`, `y_mask` and `score` can be cleared again.
void bind_node(nb::module_& module) {
  nb::class_<DatasetTreeNode> cls(module, "TreeNode", nb::type_slots(gc_slots<DatasetTreeNode>),
                                  "One node of a dataset tree: the condition text selecting its rows, links, score.");
  set_public_module(cls, kDatasetTreeModule);
  cls.def("__init__", &init_dataset_tree_node, "x_dataset"_a, "x_mask"_a = "", "y_dataset"_a.none() = nb::none(),
          "y_mask"_a.none() = nb::none(), "depth"_a = 0, "segment_name"_a = "", "dataset_segment"_a.none() = nb::none(),
          "number_of_samples"_a.none() = nb::none())
      .def_rw("x_dataset", &DatasetTreeNode::x_dataset)
      .def_rw("x_mask", &DatasetTreeNode::x_mask)
      .def_rw("y_dataset", &DatasetTreeNode::y_dataset, nb::arg("y_dataset").none())
      .def_rw("y_mask", &DatasetTreeNode::y_mask, nb::arg("y_mask").none())
      .def_rw("parent_index", &DatasetTreeNode::parent_index)
      .def_rw("child_indices", &DatasetTreeNode::child_indices)
      .def_rw("score", &DatasetTreeNode::score, nb::arg("score").none())
      .def_rw("segment_name", &DatasetTreeNode::segment_name)
      .def_rw("number_of_samples", &DatasetTreeNode::number_of_samples)
      .def_rw("depth", &DatasetTreeNode::depth)
      .def("isleaf", &DatasetTreeNode::isleaf, "Whether the node has no children.");
}

// The operations the base and the configured dataset trees each define.
template <class Tree, class Cls>
void bind_base_operations(Cls& cls) {
  // Instantiated once for each of the two base levels. The functions name `Tree` explicitly and so
  // run exactly that class's body, whatever the object's real type is. This keeps `super()` calls
  // from Python overrides from looping through the trampoline, but it also means that a subclass
  // with a different native body has to be bound again.
  bind_node_rules<Tree>(cls);
  bind_node_search<Tree>(cls);
  bind_split_scoring<Tree>(cls);
  // Either score may be None, and the two splits may be left out, so a comparison can be asked for
  // with scores alone.
  cls.def(
         "better_split_score",
         [](Tree& t, nb::handle a, nb::handle b, nb::handle s1, nb::handle s2) {
           return t.Tree::better_split_score(a, b, s1, s2);
         },
         "ascore1"_a.none(), "ascore2"_a.none(), "split1"_a.none() = nb::none(), "split2"_a.none() = nb::none())
      .def("get_title", [](Tree& t) { return t.Tree::get_title(); });
}

void bind_base(nb::module_& module) {
  using Base = DatasetDecisionTree;
  nb::class_<Base, PyDatasetTree<Base>> cls(module, "BaseDecisionTree", nb::type_slots(gc_slots<Base>),
                                            "Abstract decision tree");
  set_public_module(cls, kDatasetTreeModule);
  // The default `SplitMode::PERCENTILES` is converted to a Python object as soon as this `def`
  // runs, which fails unless the enum has been registered.
  cls.def("__init__", &init_dataset_decision_tree, "x"_a, "y"_a.none() = nb::none(), "min_samples"_a = 2,
          "max_depth"_a = -1, "disjoint_mask"_a = false, "dataset_segment"_a.none() = nb::none(),
          "cont_split_mode"_a = SplitMode::PERCENTILES, "kwargs"_a);
  bind_base_operations<Base>(cls);
  // Bound on the base only; the trees below inherit these functions through the Python class
  // chain.
  bind_segment_listing<Base>(cls);
  cls.def(
         "create_split_node",
         [](Base& t, nb::handle n, nb::handle v, const std::string& symbol, const std::string& column) {
           return t.Base::create_split_node(n, v, symbol, column);
         },
         "anode"_a, "asplit_value"_a.none(), "split_symbol"_a, "column_name"_a)
      .def(
          "build_decision_tree", [](Base& t) { t.Base::build_decision_tree(); }, "Builds the decision tree.")
      .def_rw("x", &Base::x)
      .def_rw("y", &Base::y, nb::arg("y").none())
      .def_rw("nodes", &Base::nodes)
      .def_rw("min_samples", &Base::min_samples)
      .def_rw("max_depth", &Base::max_depth)
      .def_rw("disjoint_mask", &Base::disjoint_mask)
      .def_rw("dataset_segment", &Base::dataset_segment)
      .def_rw("continuous_split_mode", &Base::continuous_split_mode)
      .def_rw("number_of_samples", &Base::number_of_samples)
      .def_rw("logger", &Base::logger);
  // Some of these names, such as `better_split_score`, also have a native body bound above. They
  // are declared abstract all the same, while the body stays reachable through `super()`.
  common::py::declare_abstract(
      cls, {"calculate_score", "better_split_score", "score_split_categorical", "score_split_continuous",
            "get_real_name", "is_node_segment_valid", "exceeds_threshold"});
}

void bind_pellar(nb::module_& module) {
  using Tree = PellarDatasetTree;
  // Naming DatasetDecisionTree as the base requires that `bind_base` has already registered it.
  nb::class_<Tree, DatasetDecisionTree, PyPellarDatasetTree<Tree>> cls(
      module, "PellarBaseDecisionTree", nb::type_slots(gc_slots<Tree>),
      "The scored base of the dataset trees: split features, direction, stop and threshold rules, names.");
  set_public_module(cls, kDatasetTreeModule);
  cls.def("__init__", &init_pellar_dataset_tree, "x"_a, "y"_a.none() = nb::none(), "threshold"_a = 0.5,
          "stop_min_threshold"_a.none() = nb::none(), "stop_max_threshold"_a.none() = nb::none(), "min_samples"_a = 2,
          "max_depth"_a = -1, "maximize"_a = true, "find_most_granular"_a = false,
          "dataset_segment"_a.none() = nb::none(), "cont_split_mode"_a = SplitMode::PERCENTILES,
          "split_on_features"_a.none() = nb::none(), "kwargs"_a);
  // Repeats the base operations for this class. Without it, a Python call to `better_split_score`
  // on a scored tree would find the inherited function and run the base's body, because that
  // function names the base explicitly.
  bind_base_operations<Tree>(cls);
  bind_dataset_score_split<Tree>(cls);
  bind_configured_members<Tree>(cls);
  cls.def_rw("stop_min_threshold", &Tree::stop_min_threshold, nb::arg("value").none())
      .def_rw("stop_max_threshold", &Tree::stop_max_threshold, nb::arg("value").none())
      .def_rw("split_on_features", &Tree::split_on_features)
      .def_rw("cat_sets", &Tree::cat_sets);
  // The list shrinks from seven names to two: a tree built on this class has to supply its score
  // and its split scoring, while the rules for comparing, naming and validating are already
  // answered here.
  common::py::declare_abstract(cls, {"calculate_score", "score_split"});
}

// A concrete dataset tree class shown under `public_module`, with the operations every
// concrete dataset tree answers itself: `score_split`, `calculate_score`, `score_condition`
// and `get_title`, each running `Tree`'s own body.
template <class Tree, class Trampoline>
auto concrete_dataset_tree_class(nb::module_& module, const char* name, const char* public_module) {
  // The trampoline is a parameter because the drift and metric trees each come with their own. The
  // base, PellarDatasetTree, must be registered by now.
  nb::class_<Tree, PellarDatasetTree, Trampoline> cls(module, name, nb::type_slots(gc_slots<Tree>));
  set_public_module(cls, public_module);
  bind_dataset_score_split<Tree>(cls);
  cls.def(
         "calculate_score", [](Tree& t, nb::handle n) { return t.Tree::calculate_score(n); }, "anode"_a)
      .def(
          "score_condition", [](Tree& t, const std::string& c) { return t.Tree::score_condition(c); }, "condition"_a)
      .def("get_title", [](Tree& t) { return t.Tree::get_title(); });
  // The class is returned without a constructor; the caller adds `__init__` and the members
  // particular to its tree.
  return cls;
}

void bind_drift(nb::module_& module) {
  using Tree = DriftDatasetTree;
  auto cls = concrete_dataset_tree_class<Tree, PyDriftDatasetTree>(module, "PellarDriftDecisionTree", kDriftTreeModule);
  // `maximize` comes before `threshold` here, whereas the scored base has `threshold` third and
  // `maximize` later. In `PellarDriftDecisionTree(a, b, "f", m, False, 0.3)`, False is the
  // direction and 0.3 the threshold, so a positional call copied from the base would mix up the
  // two.
  cls.def("__init__", &init_drift_dataset_tree, "base_dataset"_a, "comparison_dataset"_a, "score_feature"_a,
          "measure"_a.none() = nb::none(), "maximize"_a = true, "threshold"_a = 0.5,
          "stop_min_threshold"_a.none() = nb::none(), "stop_max_threshold"_a.none() = nb::none(), "min_samples"_a = 2,
          "max_depth"_a = -1, "find_most_granular"_a = false, "split_on_features"_a.none() = nb::none(), "kwargs"_a);
  // The constructor's `measure` argument and the `drift_measure` property have different names;
  // code that reads the measure back must use the latter.
  cls.def(
         "is_split_feature", [](Tree& t, const std::string& c) { return t.Tree::is_split_feature(c); }, "acolumn"_a)
      .def_rw("base_dataset", &Tree::base_dataset)
      .def_rw("comparison_dataset", &Tree::comparison_dataset)
      .def_rw("score_feature", &Tree::score_feature)
      .def_rw("drift_measure", &Tree::drift_measure)
      .def_rw("kwargs", &Tree::kwargs);
}

void bind_metric(nb::module_& module) {
  using Tree = MetricDatasetTree;
  auto cls =
      concrete_dataset_tree_class<Tree, PyMetricDatasetTree>(module, "PellarMetricDecisionTree", kMetricTreeModule);
  // `model` has no default but may be None, so a caller has to pass it explicitly. The stop
  // thresholds are not offered as named arguments as they are for the drift tree, though their
  // properties are inherited and can be set afterwards.
  cls.def("__init__", &init_metric_dataset_tree, "x"_a, "model"_a.none(), "metric"_a.none() = nb::none(),
          "maximize"_a = true, "threshold"_a = 0.5, "min_samples"_a = 2, "max_depth"_a = -1,
          "use_metric_diff"_a = false, "find_most_granular"_a = false, "split_on_features"_a.none() = nb::none(),
          "bias_params"_a.none() = nb::none(), "kwargs"_a);
  // `protected` is a C++ keyword, so the field is called `protected_values` and only the Python
  // name is `protected`. `predictions_cache` is read-only: Python can look at it but cannot put
  // another object in its place.
  cls.def(
         "score_from_cache",
         [](Tree& t, nb::handle cache, const std::string& c) { return t.Tree::score_from_cache(cache, c); },
         "predictions_cache"_a, "condition"_a = "")
      .def_rw("metric", &Tree::metric)
      .def_rw("model", &Tree::model, nb::arg("model").none())
      .def_rw("use_metric_diff", &Tree::use_metric_diff)
      .def_rw("bias_params", &Tree::bias_params, nb::arg("bias_params").none())
      .def_rw("positive_outcome_label", &Tree::positive_outcome_label, nb::arg("value").none())
      .def_rw("negative_outcome_label", &Tree::negative_outcome_label, nb::arg("value").none())
      .def_rw("privileged", &Tree::privileged, nb::arg("value").none())
      .def_rw("unprivileged", &Tree::unprivileged, nb::arg("value").none())
      .def_rw("protected", &Tree::protected_values, nb::arg("value").none())
      .def_rw("handler", &Tree::handler, nb::arg("value").none())
      .def_rw("pred_label", &Tree::pred_label)
      .def_rw("pred_data", &Tree::pred_data)
      .def_ro("predictions_cache", &Tree::predictions_cache);
}

}  // namespace

void bind_dataset_trees(nb::module_& algorithms) {
  nb::module_ trees = def_submodule(algorithms, "abstract_dataset_decision_tree");
  trees.doc() = "Segment trees whose nodes are condition texts the datasets evaluate.";
  // Has to precede `bind_base` and `bind_pellar`, whose constructors use a SplitMode value as a
  // default argument.
  nb::enum_<SplitMode> mode(trees, "SplitMode");
  mode.value("PERCENTILES", SplitMode::PERCENTILES).value("MEDIAN", SplitMode::MEDIAN);
  set_public_module(mode, kDatasetTreeModule);
  bind_node(trees);
  bind_base(trees);
  bind_pellar(trees);
  // The drift and metric classes live in sibling modules of the base's module, yet they still need
  // `bind_pellar` to have run, since both derive from the class it registers. Between themselves,
  // their order is free.
  nb::module_ drift = def_submodule(algorithms, "drift_dataset_decision_tree");
  drift.doc() = "The drift dataset tree.";
  bind_drift(drift);
  nb::module_ metric = def_submodule(algorithms, "metric_dataset_decision_tree");
  metric.doc() = "The metric dataset tree.";
  bind_metric(metric);
}

}  // namespace pellar::bindings::core_algorithms_dataset_tree_bind
