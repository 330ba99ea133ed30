"""The dataset drift tree over the library's pandas datasets, against the same tree over a
plain-pandas stand-in dataset (boolean masks from DataFrame.eval, Series.quantile, NumPy values).

Both runs grow the same tree (depth 3, `min_samples` 1000 by default) on a planted drift and
must report the same segments; the script prints each time and their ratio. Then the metric tree
(built-in accuracy) with its hit-count sweep against the same tree scoring every candidate
through its hooks, on the validation half of the rows.

    .venv/bin/python bench/dataset_trees.py [--rows 100000] [--features 20] [--depth 3]
"""

import argparse
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset, PellarMetricDecisionTreeDataset
from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.pandas import SimplePandasDataset


class PlainPandasDataset:
    """The dataset interface the trees use, written with plain pandas operations."""

    def __init__(self, frame, categorical):
        self.frame = frame
        self.feature_names = tuple(frame.columns)
        self.all_feature_names = self.feature_names
        self.categorical_features = tuple(categorical)
        self.continuous_features = tuple(c for c in frame.columns if c not in categorical)
        self.number_of_samples = len(frame)

    def is_categorical_feature(self, name):
        return name in self.categorical_features

    def is_continuous_feature(self, name):
        return name in self.continuous_features

    def is_numerical(self, name):
        return pd.api.types.is_numeric_dtype(self.frame[name])

    def rows(self, mask):
        if not mask:
            return self.frame
        return self.frame[self.frame.eval(mask)]

    def filter_count(self, condition, dataset_segment=DatasetSegment.ALL):
        return len(self.rows(condition))

    def get_feature_categories(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return tuple(sorted(self.rows(mask)[name].dropna().unique()))

    def all_identical(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].nunique() == 1

    def quantiles(self, name, quantile_vals, dataset_segment=DatasetSegment.ALL, mask=""):
        if not quantile_vals:
            return []
        return list(self.rows(mask)[name].quantile(quantile_vals))

    def median(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].median()

    def mean(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].mean()

    def feature_max(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].max()

    def get_segment_data(self, name, dataset_segment=DatasetSegment.ALL, mask=""):
        return self.rows(mask)[name].to_numpy()


def frames(rows, features, seed=0):
    rng = np.random.default_rng(seed)

    def frame(shift):
        data = {f"f{i}": rng.normal(0, 1, rows) for i in range(features - 2)}
        data["region"] = rng.choice(["north", "south", "east", "west"], rows)
        score = rng.normal(50, 10, rows)
        if shift:
            score[(data["f0"] > 1.0) & (data["region"] == "north")] += 30
        data["score"] = score
        return pd.DataFrame(data)

    return frame(False), frame(True)


def library_dataset(frame):
    names = list(frame.columns)
    return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame)), name="t"), target_name="t",
                               feature_names=names, categorical_features=["region"],
                               continuous_features=[n for n in names if n != "region"])


def grow(base, comparison, depth, min_samples):
    tree = PellarDriftDecisionTreeDataset(base, comparison, "score", min_samples=min_samples, max_depth=depth,
                                          threshold=10.0)
    start = time.perf_counter()
    tree.build_decision_tree()
    elapsed = time.perf_counter() - start
    return elapsed, list(tree.get_all_segments(include_segments_below_min=True))


class HookMetricTree(PellarMetricDecisionTreeDataset):
    """Scores every candidate through the hooks (a replaced hook turns the sweep off)."""

    def score_split(self, anode, split_value, split_feature, split_symbol):
        return super().score_split(anode, split_value, split_feature, split_symbol)


class NoisyModel:
    def predict(self, frame):
        base = (frame["f0"].to_numpy() > 0).astype(int)
        wrong = (frame["f1"].to_numpy() > 1.0) & (frame["region"].to_numpy() == "north")
        return np.where(wrong, 1 - base, base)


def grow_metric(cls, frame, depth, min_samples):
    label = pd.Series((frame["f0"] > 0).astype(int), name="t")
    h = len(frame) // 2
    names = list(frame.columns)
    data = SimplePandasDataset(x_train=frame[:h], y_train=label[:h], x_valid=frame[h:].reset_index(drop=True),
                               y_valid=label[h:].reset_index(drop=True), target_name="t", feature_names=names,
                               categorical_features=["region"], continuous_features=[n for n in names if n != "region"])
    tree = cls(data, NoisyModel(), maximize=False, threshold=0.2, min_samples=min_samples, max_depth=depth)
    start = time.perf_counter()
    tree.build_decision_tree()
    return time.perf_counter() - start, list(tree.get_all_segments(include_segments_below_min=True))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--features", type=int, default=20)
    parser.add_argument("--depth", type=int, default=3)
    parser.add_argument("--min-samples", type=int, default=1000)
    args = parser.parse_args()
    base, comparison = frames(args.rows, args.features)
    native_time, native_segments = grow(library_dataset(base), library_dataset(comparison), args.depth,
                                        args.min_samples)
    plain_time, plain_segments = grow(PlainPandasDataset(base, ["region"]), PlainPandasDataset(comparison, ["region"]),
                                      args.depth, args.min_samples)
    assert native_segments == plain_segments, (native_segments, plain_segments)
    print(f"rows={args.rows} features={args.features} depth={args.depth} min_samples={args.min_samples}")
    print(f"library pandas datasets: {native_time:.2f} s; plain-pandas stand-in: {plain_time:.2f} s; "
          f"ratio {plain_time / native_time:.2f}x; {len(native_segments)} segments alike")
    frame = base.drop(columns=["score"])
    sweep_time, sweep_segments = grow_metric(PellarMetricDecisionTreeDataset, frame, args.depth, args.min_samples)
    hook_time, hook_segments = grow_metric(HookMetricTree, frame, args.depth, args.min_samples)
    assert sweep_segments == hook_segments
    print(f"metric tree: sweep {sweep_time:.2f} s; hooks {hook_time:.2f} s; ratio {hook_time / sweep_time:.1f}x; "
          f"{len(sweep_segments)} segments alike")


if __name__ == "__main__":
    main()
