/*
 * Routes virtual calls made by the native trees to methods a Python subclass may define. The
 * classes are layered like the trees, each adding the hooks its tree introduces, and they inherit
 * their constructors, so a trampoline is built from the same arguments as the tree it stands for.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/drift_dataset_tree.hpp"
#include "core/algorithms/py/metric_dataset_tree.hpp"
#include "core/algorithms/py/tree_trampoline.hpp"

namespace pellar::core::algorithms::py {

// The trampolines of the dataset trees: every operation can be replaced by a Python
// subclass. The operations the frame trees share are in `PyTreeHooks`.

template <class Tree>
class PyDatasetTree : public PyTreeHooks<Tree> {
 public:
  using PyTreeHooks<Tree>::PyTreeHooks;

  // The hook's first argument names the converter for the result, followed by the method and its
  // arguments. A virtual method without such an override would run natively even when a subclass
  // redefines it in Python.
  bool better_split_score(nb::handle a, nb::handle b, nb::handle s1, nb::handle s2) override {
    PELLAR_TREE_HOOK(to_bool, better_split_score, a, b, s1, s2);
  }
  nb::object create_split_node(nb::handle n, nb::handle v, const std::string& s, const std::string& c) override {
    PELLAR_TREE_HOOK(to_object, create_split_node, n, v, s, c);
  }
};

// Stays a template because the plain Pellar tree, the drift tree and the metric tree all build on
// these hooks.
template <class Tree>
class PyPellarDatasetTree : public PyDatasetTree<Tree> {
 public:
  using PyDatasetTree<Tree>::PyDatasetTree;
  nb::object score_split(nb::handle n, nb::handle v, const std::string& f, const std::string& s) override {
    PELLAR_TREE_HOOK(to_object, score_split, n, v, f, s);
  }
  bool has_valid_children(nb::handle n) override { PELLAR_TREE_HOOK(to_bool, has_valid_children, n); }
};

// Not a template itself, so it declares the name `Tree`, which the classes above have as their
// template parameter.
class PyDriftDatasetTree : public PyPellarDatasetTree<DriftDatasetTree> {
 public:
  using Tree = DriftDatasetTree;
  using PyPellarDatasetTree<DriftDatasetTree>::PyPellarDatasetTree;
  nb::object score_condition(const std::string& c) override { PELLAR_TREE_HOOK(to_object, score_condition, c); }
};

class PyMetricDatasetTree : public PyPellarDatasetTree<MetricDatasetTree> {
 public:
  using Tree = MetricDatasetTree;
  using PyPellarDatasetTree<MetricDatasetTree>::PyPellarDatasetTree;
  nb::object score_condition(const std::string& c) override { PELLAR_TREE_HOOK(to_object, score_condition, c); }
  nb::object score_from_cache(nb::handle cache, const std::string& c) override {
    PELLAR_TREE_HOOK(to_object, score_from_cache, cache, c);
  }
};

}  // namespace pellar::core::algorithms::py
