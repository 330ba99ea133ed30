/*
 * Binds three segment trees, for proxies, correlation and skew, into the `bias_decision_trees`
 * module. Each block creates the class, adds its constructor and then calls the shared helpers for
 * the members the trees have in common. The trees derive from PellarBaseDecisionTree, so that
 * class must be registered with nanobind before this code runs.
 */
#include "bindings/core/algorithms/concrete_tree_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "core/algorithms/py/frame_tree_factories.hpp"

namespace pellar::bindings::core_algorithms_bias_trees_bind {

namespace {

using namespace core::algorithms::py;
using common::py::gc_slots;

constexpr const char* kModule = "pellar_navlet.core.algorithms.bias_decision_trees";

// The qualified call `t.Tree::is_split_feature` skips virtual dispatch. A Python override that
// calls `super()` thus reaches the native body instead of being sent back to itself.
// `_native_path` asks the tree on each read, so it has no stored value to keep in step.
template <class Tree, class Cls>
void bind_bias_members(Cls& cls) {
  bind_concrete_hooks<Tree>(cls);
  cls.def(
         "is_split_feature", [](Tree& t, const std::string& c) { return t.Tree::is_split_feature(c); }, "acolumn"_a)
      .def_rw("score_feature", &Tree::score_feature)
      .def_rw("bias_params", &Tree::bias_params)
      .def_prop_ro("_native_path", [](Tree& t) { return t.native_ready(); });
}

// Only for trees that have all five measure fields; the skew tree has its own calculation and does
// not use this helper.
template <class Tree, class Cls>
void bind_measures(Cls& cls) {
  cls.def_rw("cont_cont_measure", &Tree::cont_cont_measure)
      .def_rw("cat_cat_measure", &Tree::cat_cat_measure)
      .def_rw("cat_cont_measure", &Tree::cat_cont_measure)
      .def_rw("binary_cont_measure", &Tree::binary_cont_measure)
      .def_rw("measure", &Tree::measure);
}

}  // namespace

void bind_bias_decision_trees(nb::module_& algorithms) {
  nb::module_ module = def_submodule(algorithms, "bias_decision_trees");
  module.doc() = "Proxy, correlation and skew segment trees on the segment engine.";
  {
    using Tree = PellarProxyDecisionTree;
    auto cls = concrete_tree_class<Tree>(module, "PellarProxyDecisionTree", kModule);
    cls.def("__init__", &init_proxy_decision_tree, "x"_a.none(), "y"_a.none(), "score_feature"_a, "bias_params"_a,
            "cont_cont_measure"_a.none() = nb::none(), "cat_cat_measure"_a.none() = nb::none(),
            "cat_cont_measure"_a.none() = nb::none(), "binary_cont_measure"_a.none() = nb::none(),
            "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(), "threshold"_a = 0.5,
            "min_samples"_a = 2, "max_depth"_a = -1, "split_on_features"_a.none() = nb::none(), "kwargs"_a);
    bind_bias_members<Tree>(cls);
    bind_measures<Tree>(cls);
  }
  {
    using Tree = PellarCorrelationDecisionTree;
    auto cls = concrete_tree_class<Tree>(module, "PellarCorrelationDecisionTree", kModule);
    // `target_continuous` stands before `threshold`, so positional calls do not carry over between
    // the trees: the eleventh argument is the threshold of a proxy tree but `target_continuous`
    // here.
    cls.def("__init__", &init_correlation_decision_tree, "x"_a.none(), "y"_a.none(), "score_feature"_a, "bias_params"_a,
            "cont_cont_measure"_a.none() = nb::none(), "cat_cat_measure"_a.none() = nb::none(),
            "cat_cont_measure"_a.none() = nb::none(), "binary_cont_measure"_a.none() = nb::none(),
            "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(), "target_continuous"_a = false,
            "threshold"_a = 0.5, "min_samples"_a = 2, "max_depth"_a = -1, "kwargs"_a);
    bind_bias_members<Tree>(cls);
    bind_measures<Tree>(cls);
    cls.def("corr_diff_abs", &Tree::corr_diff_abs, "x_mask"_a, "y_mask"_a, "mask_priv"_a, "mask_unpriv"_a);
  }
  {
    using Tree = PellarSkewDecisionTree;
    auto cls = concrete_tree_class<Tree>(module, "PellarSkewDecisionTree", kModule);
    cls.def("__init__", &init_skew_decision_tree, "x"_a.none(), "y"_a.none(), "score_feature"_a, "bias_params"_a,
            "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(), "threshold"_a = 0.5,
            "min_samples"_a = 2, "max_depth"_a = -1, "kwargs"_a);
    bind_bias_members<Tree>(cls);
    // The three masks are keyword-only, so a caller cannot swap the privileged and unprivileged
    // ones by position.
    cls.def("skew_calculation", &Tree::skew_calculation, nb::kw_only(), "y_mask"_a, "mask_priv"_a, "mask_unpriv"_a);
  }
}

}  // namespace pellar::bindings::core_algorithms_bias_trees_bind
