#include "bindings/core/algorithms/concrete_tree_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "core/algorithms/py/bias_decision_trees.hpp"

#include <span>

namespace pellar::bindings {

namespace {

using namespace core::algorithms::py;
using core::algorithms::IssueKind;
using common::py::gc_slots;

constexpr const char* kModule = "pellar_navlet.core.algorithms.bias_decision_trees";

// The engine's own settings among the further keywords, taken out of them.
nb::object take(nb::dict& kwargs, const char* key, nb::object fallback) {
  if (!kwargs.contains(key)) return fallback;
  nb::object value = kwargs[key];
  PyDict_DelItemString(kwargs.ptr(), key);
  return value;
}

template <class Tree>
void finish_tree(Tree& tree, nb::handle self, IssueKind kind, nb::object measures[4], bool target_continuous);

// Makes a bias tree: the engine's settings, the tree, then its measures and measure.
template <class Tree>
void make_tree(nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, std::string score_feature,
               nb::object bias_params, nb::handle continuous, nb::handle categorical, double threshold,
               std::int64_t min_samples, std::int64_t max_depth, nb::handle split_on_features, nb::kwargs kwargs,
               IssueKind kind, nb::object measures[4], bool target_continuous) {
  common::py::ensure_concrete(self.h);
  if (y.is_none()) throw nb::type_error("a segment tree needs both frames");
  nb::dict config(kwargs);
  const bool maximize = common::py::truth(take(config, "maximize", nb::bool_(true)));
  const bool granular = common::py::truth(take(config, "find_most_granular", nb::bool_(false)));
  nb::object split_on = split_on_features.is_none() ? take(config, "split_on_features", nb::none())
                                                    : nb::borrow(split_on_features);
  PellarSettings settings = PellarBaseDecisionTree::prepare(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.h.ptr()))),
                                                            x, continuous, categorical, threshold, maximize, granular,
                                                            split_on, config);
  if (nb::detail::nb_inst_python_derived(self.h.ptr())) {
    new (self.p) PyPellarTree<Tree>(x, y, min_samples, max_depth, std::move(settings), kind, std::move(score_feature),
                                    std::move(bias_params));
  } else {
    new (self.p) Tree(x, y, min_samples, max_depth, std::move(settings), kind, std::move(score_feature),
                      std::move(bias_params));
  }
  try {
    finish_tree(*self.p, self.h, kind, measures, target_continuous);
  } catch (...) {
    // The instance never became ready: nanobind will not destroy it.
    self.p->~Tree();
    throw;
  }
}

// Attaches the tree to its object and sets its measures and measure.
template <class Tree>
void finish_tree(Tree& tree, nb::handle self, IssueKind kind, nb::object measures[4], bool target_continuous) {
  tree.attach(self);
  const char* defaults[] = {"measures.pearsons", "measures.cramersv", "measures.rankbiserial", "measures.pointbiserial"};
  for (auto& measure : std::span(measures, 4)) {
    if (measure.is_none() && kind != IssueKind::kSkew) measure = common::py::held_object(defaults[&measure - measures]);
  }
  tree.cont_cont_measure = measures[0];
  tree.cat_cat_measure = measures[1];
  tree.cat_cont_measure = measures[2];
  tree.binary_cont_measure = measures[3];
  if (kind != IssueKind::kSkew) tree.measure = choose_bias_measure(tree, target_continuous);
}

template <class Tree, class Cls>
void bind_bias_members(Cls& cls) {
  bind_concrete_hooks<Tree>(cls);
  cls.def("is_split_feature", [](Tree& t, const std::string& c) { return t.Tree::is_split_feature(c); }, "acolumn"_a)
      .def_rw("score_feature", &Tree::score_feature)
      .def_rw("bias_params", &Tree::bias_params)
      .def_prop_ro("_native_path", [](Tree& t) { return t.native_ready(); });
}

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
    nb::class_<Tree, PellarBaseDecisionTree, PyPellarTree<Tree>> cls(module, "PellarProxyDecisionTree",
                                                                     nb::type_slots(gc_slots<Tree>));
    set_public_module(cls, kModule);
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, std::string score_feature,
           nb::object bias_params, nb::object cc, nb::object kk, nb::object kc, nb::object bc, nb::handle continuous,
           nb::handle categorical, double threshold, std::int64_t min_samples, std::int64_t max_depth,
           nb::handle split_on_features, nb::kwargs kwargs) {
          nb::object measures[4] = {cc, kk, kc, bc};
          make_tree<Tree>(self, x, y, std::move(score_feature), std::move(bias_params), continuous, categorical,
                          threshold, min_samples, max_depth, split_on_features, std::move(kwargs), IssueKind::kProxy,
                          measures, false);
        },
        "x"_a.none(), "y"_a.none(), "score_feature"_a, "bias_params"_a, "cont_cont_measure"_a.none() = nb::none(),
        "cat_cat_measure"_a.none() = nb::none(), "cat_cont_measure"_a.none() = nb::none(),
        "binary_cont_measure"_a.none() = nb::none(),
        "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(), "threshold"_a = 0.5,
        "min_samples"_a = 2, "max_depth"_a = -1, "split_on_features"_a.none() = nb::none(), "kwargs"_a);
    bind_bias_members<Tree>(cls);
    bind_measures<Tree>(cls);
  }
  {
    using Tree = PellarCorrelationDecisionTree;
    nb::class_<Tree, PellarBaseDecisionTree, PyPellarTree<Tree>> cls(module, "PellarCorrelationDecisionTree",
                                                                     nb::type_slots(gc_slots<Tree>));
    set_public_module(cls, kModule);
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, std::string score_feature,
           nb::object bias_params, nb::object cc, nb::object kk, nb::object kc, nb::object bc, nb::handle continuous,
           nb::handle categorical, bool target_continuous, double threshold, std::int64_t min_samples,
           std::int64_t max_depth, nb::kwargs kwargs) {
          nb::object measures[4] = {cc, kk, kc, bc};
          make_tree<Tree>(self, x, y, std::move(score_feature), std::move(bias_params), continuous, categorical,
                          threshold, min_samples, max_depth, nb::none(), std::move(kwargs), IssueKind::kCorrelation,
                          measures, target_continuous);
        },
        "x"_a.none(), "y"_a.none(), "score_feature"_a, "bias_params"_a, "cont_cont_measure"_a.none() = nb::none(),
        "cat_cat_measure"_a.none() = nb::none(), "cat_cont_measure"_a.none() = nb::none(),
        "binary_cont_measure"_a.none() = nb::none(),
        "continuous"_a.none() = nb::none(), "categorical"_a.none() = nb::none(), "target_continuous"_a = false,
        "threshold"_a = 0.5, "min_samples"_a = 2, "max_depth"_a = -1, "kwargs"_a);
    bind_bias_members<Tree>(cls);
    bind_measures<Tree>(cls);
    cls.def("corr_diff_abs", &Tree::corr_diff_abs, "x_mask"_a, "y_mask"_a, "mask_priv"_a, "mask_unpriv"_a);
  }
  {
    using Tree = PellarSkewDecisionTree;
    nb::class_<Tree, PellarBaseDecisionTree, PyPellarTree<Tree>> cls(module, "PellarSkewDecisionTree",
                                                                     nb::type_slots(gc_slots<Tree>));
    set_public_module(cls, kModule);
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, std::string score_feature,
           nb::object bias_params, nb::handle continuous, nb::handle categorical, double threshold,
           std::int64_t min_samples, std::int64_t max_depth, nb::kwargs kwargs) {
          nb::object measures[4] = {nb::none(), nb::none(), nb::none(), nb::none()};
          make_tree<Tree>(self, x, y, std::move(score_feature), std::move(bias_params), continuous, categorical,
                          threshold, min_samples, max_depth, nb::none(), std::move(kwargs), IssueKind::kSkew, measures,
                          false);
        },
        "x"_a.none(), "y"_a.none(), "score_feature"_a, "bias_params"_a, "continuous"_a.none() = nb::none(),
        "categorical"_a.none() = nb::none(), "threshold"_a = 0.5, "min_samples"_a = 2, "max_depth"_a = -1,
        "kwargs"_a);
    bind_bias_members<Tree>(cls);
    cls.def("skew_calculation", &Tree::skew_calculation, nb::kw_only(), "y_mask"_a, "mask_priv"_a, "mask_unpriv"_a);
  }
}

}  // namespace pellar::bindings
