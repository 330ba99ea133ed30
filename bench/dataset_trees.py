"""The dataset trees over the library's pandas datasets, against the same trees over a plain-pandas
stand-in dataset (boolean masks from DataFrame.eval, Series.quantile, NumPy arrays) and against the
array trees over the frames.

Drift: `PellarDriftDecisionTreeDataset` (psi with breakpoints given, a planted drift) over two
library datasets, over two stand-in datasets, and `PellarDriftDecisionTreePandas` over the frames.
Metric: `PellarMetricDecisionTreeDataset` (built-in accuracy, a model wrong for a planted group) over
a library dataset, over a stand-in dataset, and `PellarMetricDecisionTreePandas` over the frames.
The library and stand-in trees must report the same segments. The stand-in path scores every
candidate by masking the frame again, which takes hours at 10^6 rows x 20 features, so it is timed
on `--plain-features` split features (the library tree is timed on the same ones for the same
segments) and its time is scaled by the number of split features; that estimate is printed as such.

    .venv/bin/python bench/dataset_trees.py [--rows 1000000] [--features 20] [--depth 3]
        [--min-samples 1000] [--plain-features 2] [--skip-plain]
"""

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

from pellar_navlet.core.algorithms import (
    PellarDriftDecisionTreeDataset,
    PellarDriftDecisionTreePandas,
    PellarMetricDecisionTreeDataset,
    PellarMetricDecisionTreePandas,
)
from pellar_navlet.core.datasets.pandas import SimplePandasDataset

# The plain-pandas stand-in dataset the tree tests compare against.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python" / "core" / "algorithms"))
from plain_pandas_dataset import PlainPandasDataset  # noqa: E402

BREAKPOINTS = np.linspace(0.0, 120.0, 25)


class PlainPredictions:
    """The prediction cache of the stand-in: the frame with its predictions, masked per condition."""

    def __init__(self, frame, label, target_name):
        self.frame = frame
        self.label = label
        self.target_name = target_name

    def rows(self, mask):
        return self.frame if not mask else self.frame[self.frame.eval(mask)]

    def get_predicted(self, mask=""):
        return self.rows(mask)[self.label].to_numpy()

    def get_target(self, mask=""):
        return self.rows(mask)[self.target_name].to_numpy()

    def get_protected(self, mask=""):
        return None


class PlainMetricDataset(PlainPandasDataset):
    """The stand-in over validation rows with a target, for the metric tree."""

    def __init__(self, frame, categorical, target):
        super().__init__(frame, categorical)
        self.target = target
        self.target_name = target.name
        self.number_of_validation_samples = len(frame)
        self.features_validation = frame
        self.has_predictions = False
        self.cache = None

    def get_metric_calculation_params(self, mask=""):
        if not mask:
            return self.frame, None, self.target.to_numpy(), None
        rows = self.frame.eval(mask).to_numpy()
        return self.frame[rows].reset_index(drop=True), None, self.target.to_numpy()[rows], None

    def cache_predictions(self, data, label, condition=""):
        self.cache = PlainPredictions(data, label, self.target_name)

    def get_predictions_cache(self):
        return self.cache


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


def timed(tree):
    start = time.perf_counter()
    tree.build_decision_tree()
    return time.perf_counter() - start


def grow_drift(base, comparison, args, split_on=None):
    tree = PellarDriftDecisionTreeDataset(base, comparison, "score", min_samples=args.min_samples,
                                          max_depth=args.depth, threshold=10.0, split_on_features=split_on,
                                          breakpoints=BREAKPOINTS)
    return timed(tree), list(tree.get_all_segments(include_segments_below_min=True))


def grow_drift_arrays(base, comparison, args):
    continuous = [c for c in base.columns if c not in ("region", "score")] + ["score"]
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="score", categorical=["region"],
                                         continuous=continuous, min_samples=args.min_samples, max_depth=args.depth,
                                         threshold=10.0, breakpoints=BREAKPOINTS)
    return timed(tree), list(tree.get_all_segments())


class NoisyModel:
    def predict(self, frame):
        base = (frame["f0"].to_numpy() > 0).astype(int)
        wrong = (frame["f1"].to_numpy() > 1.0) & (frame["region"].to_numpy() == "north")
        return np.where(wrong, 1 - base, base)


def metric_frames(frame):
    label = pd.Series((frame["f0"] > 0).astype(int), name="t")
    h = len(frame) // 2
    return frame[:h], label[:h], frame[h:].reset_index(drop=True), label[h:].reset_index(drop=True)


def grow_metric(data, args, split_on=None):
    tree = PellarMetricDecisionTreeDataset(data, NoisyModel(), maximize=False, threshold=0.2,
                                           min_samples=args.min_samples, max_depth=args.depth,
                                           split_on_features=split_on)
    return timed(tree), list(tree.get_all_segments(include_segments_below_min=True))


def library_metric_dataset(frame):
    x_train, y_train, x_valid, y_valid = metric_frames(frame)
    names = list(frame.columns)
    return SimplePandasDataset(x_train=x_train, y_train=y_train, x_valid=x_valid, y_valid=y_valid, target_name="t",
                               feature_names=names, categorical_features=["region"],
                               continuous_features=[n for n in names if n != "region"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--features", type=int, default=20)
    parser.add_argument("--depth", type=int, default=3)
    parser.add_argument("--min-samples", type=int, default=1000)
    parser.add_argument("--plain-features", type=int, default=2,
                        help="split features of the timed plain-pandas run (0: all of them)")
    parser.add_argument("--skip-plain", action="store_true")
    args = parser.parse_args()
    base, comparison = frames(args.rows, args.features)
    print(f"rows={args.rows} features={args.features} depth={args.depth} min_samples={args.min_samples}")

    # Drift tree.
    split_features = [c for c in base.columns if c != "score"]
    library_time, library_segments = grow_drift(library_dataset(base), library_dataset(comparison), args)
    arrays_time, _ = grow_drift_arrays(base, comparison, args)
    print(f"drift tree: library datasets {library_time:.2f} s ({len(library_segments)} segments); "
          f"array tree {arrays_time:.2f} s (library / array {library_time / arrays_time:.2f})")
    if not args.skip_plain:
        subset = split_features if args.plain_features <= 0 else ["f0", "region", "f1", "f2"][:args.plain_features]
        sub_time, sub_segments = grow_drift(library_dataset(base), library_dataset(comparison), args, subset)
        plain_time, plain_segments = grow_drift(PlainPandasDataset(base, ["region"]),
                                                PlainPandasDataset(comparison, ["region"]), args, subset)
        assert sub_segments == plain_segments, (sub_segments, plain_segments)
        scaled = plain_time * len(split_features) / len(subset)
        print(f"  on {len(subset)} split features: library {sub_time:.2f} s, plain-pandas {plain_time:.2f} s "
              f"(ratio {plain_time / sub_time:.1f}x, {len(sub_segments)} segments alike); plain-pandas on all "
              f"{len(split_features)} estimated {scaled:.0f} s, {scaled / library_time:.1f}x the library tree")

    # Metric tree.
    frame = base.drop(columns=["score"])
    metric_split = [c for c in frame.columns]
    library_time, library_segments = grow_metric(library_metric_dataset(frame), args)
    x_train, y_train, x_valid, y_valid = metric_frames(frame)
    array_tree = PellarMetricDecisionTreePandas(x=x_valid, y=pd.DataFrame({"t": y_valid}),
                                                predictions=NoisyModel().predict(x_valid),
                                                categorical=["region"],
                                                continuous=[c for c in frame.columns if c != "region"],
                                                maximize=False, threshold=0.2, min_samples=args.min_samples,
                                                max_depth=args.depth)
    arrays_time = timed(array_tree)
    print(f"metric tree: library dataset {library_time:.2f} s ({len(library_segments)} segments); "
          f"array tree {arrays_time:.2f} s (library / array {library_time / arrays_time:.2f})")
    if not args.skip_plain:
        subset = metric_split if args.plain_features <= 0 else ["f1", "region", "f0", "f2"][:args.plain_features]
        sub_time, sub_segments = grow_metric(library_metric_dataset(frame), args, subset)
        plain_time, plain_segments = grow_metric(PlainMetricDataset(x_valid, ["region"], y_valid), args, subset)
        assert sub_segments == plain_segments, (sub_segments, plain_segments)
        scaled = plain_time * len(metric_split) / len(subset)
        print(f"  on {len(subset)} split features: library {sub_time:.2f} s, plain-pandas {plain_time:.2f} s "
              f"(ratio {plain_time / sub_time:.1f}x, {len(sub_segments)} segments alike); plain-pandas on all "
              f"{len(metric_split)} estimated {scaled:.0f} s, {scaled / library_time:.1f}x the library tree")


if __name__ == "__main__":
    main()
