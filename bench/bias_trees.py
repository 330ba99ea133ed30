"""Bias trees: native growth against the generic path through the hooks, and against scikit-learn.

Builds, over one frame of 20 features, what the bias-source step builds per run: a proxy and a
correlation tree for each feature other than the protected attribute and one skew tree (2F+1
recursive trees, `min_samples` 1000, depth 5), first natively (the built-in trees and measures),
then through Python subclasses whose hooks the trees call for every candidate (the generic path,
which also makes every child through its Python class). Beside them it fits as many scikit-learn
`DecisionTreeClassifier(max_depth=5, min_samples_leaf=1000)` trees on the same frame, plain trees
of that shape. It then builds each engine tree (proxy, correlation, skew) natively and through its
Python hook. Reports each time and the ratios; checks that both paths grow the same segments.

    .venv/bin/python bench/bias_trees.py [--rows 100000] [--features 20] [--generic-trees 5]
"""

import argparse
import time

import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core.algorithms import (
    PellarCorrelationDecisionTree,
    PellarProxyDecisionTree,
    PellarSkewDecisionTree,
)
from pellar_navlet.core.algorithms.decisiontree import (
    CorrelationIssueDecisionTree,
    ProxyIssueDecisionTree,
    SkewIssueDecisionTree,
)
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet._native.core.algorithms.decisiontree import _SharedTables


class HookProxy(ProxyIssueDecisionTree):
    pass


class HookCorrelation(CorrelationIssueDecisionTree):
    pass


class HookSkew(SkewIssueDecisionTree):
    pass


def hooked(cls):
    class Hooked(cls):
        def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
            return super().score_split(anode, split_feature, split_function, split_value, split_symbol)

    return Hooked


def frame(rows, features, seed=0):
    rng = np.random.default_rng(seed)
    columns = {"sex": rng.integers(0, 2, rows)}
    for j in range(features - 1):
        if j % 4 == 3:
            columns[f"c{j}"] = rng.integers(0, 6, rows)
        else:
            columns[f"f{j}"] = np.round(rng.normal(size=rows), 3)
    x = pd.DataFrame(columns)
    numeric = [c for c in x.columns if c.startswith("f")]
    x.loc[x[numeric[0]] > 1.0, numeric[1]] += 0.8 * x.sex[x[numeric[0]] > 1.0]
    y = (x[numeric[0]] + rng.normal(size=rows) > 0.3 + 0.4 * (1 - x.sex)).astype(int).to_numpy()
    categorical = ["sex"] + [c for c in x.columns if c.startswith("c")]
    return x, y, categorical, numeric


def step_trees(x, y, categorical, continuous, classes, limit=None):
    proxy, correlation, skew = classes
    settings = dict(categorical=categorical, continuous=continuous, protected="sex", min_samples=1000)
    features = [c for c in x.columns if c != "sex"][:limit]
    trees = []
    protected = x.sex.to_numpy()
    for feature in features:
        trees.append(proxy(x, protected, max_depth=5, score_feature=feature, threshold=0.5, **settings))
        trees.append(correlation(x, y, max_depth=5, score_feature=feature, threshold=0.2, privileged=1, unprivileged=0,
                                 **settings))
    trees.append(skew(x, y, max_depth=5, threshold=0.2, privileged=1, unprivileged=0, positive_class=[1],
                      negative_class=0, **settings))
    return trees


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--features", type=int, default=20)
    parser.add_argument("--generic-trees", type=int, default=5,
                        help="features whose two trees the generic path builds (it is slow); the ratio is per tree")
    args = parser.parse_args()
    x, y, categorical, continuous = frame(args.rows, args.features)
    count = 2 * (args.features - 1) + 1

    native_time, native = timed(lambda: step_trees(x, y, categorical, continuous,
                                                   (ProxyIssueDecisionTree, CorrelationIssueDecisionTree, SkewIssueDecisionTree)))

    def shared():
        with _SharedTables():
            return step_trees(x, y, categorical, continuous,
                              (ProxyIssueDecisionTree, CorrelationIssueDecisionTree, SkewIssueDecisionTree))

    shared_time, shared_trees = timed(shared)
    for a, b in zip(native, shared_trees):
        assert list(a.get_segments()) == list(b.get_segments())
    limit = args.generic_trees
    native_part, part = timed(lambda: step_trees(x, y, categorical, continuous,
                                                 (ProxyIssueDecisionTree, CorrelationIssueDecisionTree, SkewIssueDecisionTree), limit))
    generic_part, hooks = timed(lambda: step_trees(x, y, categorical, continuous, (HookProxy, HookCorrelation, HookSkew), limit))
    for a, b in zip(part, hooks):
        assert list(a.get_segments()) == list(b.get_segments())
    sklearn_time, _ = timed(lambda: [DecisionTreeClassifier(max_depth=5, min_samples_leaf=1000, random_state=k).fit(x, y)
                                     for k in range(count)])
    print(f"rows {args.rows}, features {args.features}: {count} recursive trees")
    print(f"  native step trees           {native_time:8.3f} s ({shared_time:.3f} s converting the frame once)")
    print(f"  {len(part)} trees native / generic    {native_part:8.3f} s / {generic_part:8.3f} s"
          f"  -> generic is {generic_part / native_part:6.1f}x slower")
    print(f"  {count} sklearn trees             {sklearn_time:8.3f} s  -> native step is "
          f"{native_time / sklearn_time:5.2f}x the sklearn time")

    bias = BiasParams(protected="sex", privileged=[1], unprivileged=[0], positive_outcome_label=1, negative_outcome_label=0)
    common = dict(bias_params=bias, categorical=categorical, continuous=continuous, min_samples=1000, max_depth=5)
    feature = continuous[1]
    targets = {PellarProxyDecisionTree: (x[["sex"]], feature, 0.5), PellarCorrelationDecisionTree: (pd.DataFrame({"y": y}), feature, 0.2),
               PellarSkewDecisionTree: (pd.DataFrame({"y": y}), "y", 0.2)}
    one_sklearn, _ = timed(lambda: DecisionTreeClassifier(max_depth=5, min_samples_leaf=1000).fit(x, y))
    for cls, (target, score_feature, threshold) in targets.items():
        times = []
        grown = []
        for variant in (cls, hooked(cls)):
            tree = variant(x, target, score_feature=score_feature, threshold=threshold, **common)
            elapsed, _ = timed(tree.build_decision_tree)
            times.append(elapsed)
            grown.append([n.segment_name for n in tree.nodes])
        assert grown[0] == grown[1]
        print(f"  {cls.__name__:30s} native {times[0]:7.3f} s, generic {times[1]:7.3f} s -> {times[1] / times[0]:6.1f}x;"
              f" {times[0] / one_sklearn:5.2f}x one sklearn fit")


if __name__ == "__main__":
    main()
