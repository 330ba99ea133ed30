"""Growth of a segment tree: the native sweep against the generic search through the hooks.

Grows the same rate-gap tree three ways over one frame and reports each growth's median time and
the ratios: a native concrete tree whose split search sorts each node's column once and sweeps
the candidates with prefix counts; the same native tree made to take the generic path (every
candidate scored through the `score_split` hook, natively); and a Python subclass whose hooks are
written with NumPy, as a user or a pure-Python engine would write them. All three must grow the
same nodes.

    .venv/bin/python bench/segment_tree_growth.py [--rows 20000] [--repeat 3]
"""

import argparse
import statistics
import time

import numpy as np
import pandas as pd

from pellar_navlet._native.core.algorithms.abstract_decision_tree import _RateGapDecisionTree
from pellar_navlet.core.algorithms.abstract_decision_tree import PellarBaseDecisionTree


class GenericRateGapTree(_RateGapDecisionTree):
    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


class PythonRateGapTree(PellarBaseDecisionTree):
    def calculate_score(self, anode):
        if anode.number_of_samples == 0:
            return None
        target = np.asarray(self.get_y_masked_feature(anode, "target"), dtype=float)
        return int(np.sum((target != 0) & ~np.isnan(target))) / anode.number_of_samples

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        left = np.asarray(split_function(self.get_x_masked_feature(anode, split_feature), split_value), dtype=bool)
        rows, left_rows = len(left), int(left.sum())
        if left_rows == 0 or left_rows == rows:
            return None
        target = np.asarray(self.get_y_masked_feature(anode, "target"), dtype=float)
        hit = (target != 0) & ~np.isnan(target)
        total, left_set = int(hit.sum()), int(hit[left].sum())
        return abs(left_set / left_rows - (total - left_set) / (rows - left_rows))


def frames(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame(
        {
            "age": rng.integers(18, 90, rows).astype(float),
            "income": rng.normal(2000, 600, rows).round(2),
            "tenure": rng.exponential(5, rows).round(2),
            "score": rng.random(rows),
            "grade": rng.integers(1, 6, rows).astype(float),
            "region": rng.integers(0, 8, rows).astype(float),
        }
    )
    hot = (x.age > 60) & (x.grade >= 4) | (x.income < 1200)
    target = np.where(hot, rng.random(rows) < 0.7, rng.random(rows) < 0.1).astype(int)
    return x, pd.DataFrame({"target": target})


def timed(cls, x, y, repeat, settings):
    times, tree = [], None
    for _ in range(repeat):
        tree = cls(x, y, **settings)
        start = time.perf_counter()
        tree.build_decision_tree()
        times.append(time.perf_counter() - start)
    return statistics.median(times), tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    x, y = frames(args.rows)
    settings = dict(
        continuous=["age", "income", "tenure", "score"],
        categorical=["grade", "region"],
        threshold=0.99,
        min_samples=50,
        max_depth=5,
    )
    native, native_tree = timed(_RateGapDecisionTree, x, y, args.repeat, settings)
    generic, generic_tree = timed(GenericRateGapTree, x, y, args.repeat, settings)
    python, python_tree = timed(PythonRateGapTree, x, y, args.repeat, settings)
    names = [n.segment_name for n in native_tree.nodes]
    assert names == [n.segment_name for n in generic_tree.nodes] == [n.segment_name for n in python_tree.nodes]
    print(f"rows={args.rows} columns={x.shape[1]} nodes={len(names)} repeat={args.repeat}")
    print(f"native sweep                 {native * 1000:10.1f} ms")
    print(f"native hooks, generic search {generic * 1000:10.1f} ms   ratio {generic / native:7.1f}x")
    print(f"Python/NumPy hooks           {python * 1000:10.1f} ms   ratio {python / native:7.1f}x")


if __name__ == "__main__":
    main()
