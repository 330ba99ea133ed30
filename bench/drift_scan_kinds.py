"""DriftMetricScan on one column of a pandas kind beside numeric columns, against the scan's
feature-by-feature path.

A reference and a current frame of --rows rows with --numeric normal columns and one column of
the --kind asked for (the current one drawn a little differently), built through the dataset
builder so that the kinds are guessed as for a user's frame:

    date-category   a category of dates (pandas' category over date-times), missing cells NaT
    intervals       pd.cut of a normal column into four intervals
    periods         the months of dates (pandas' Period), missing cells NaT
    one-side-numbers  a category of integers in the reference, plain integers in the current
    one-side-dates  a category of dates in the reference, datetime64 dates in the current

Reports the seconds of the scan as it runs by default, of the same scan down its
feature-by-feature path (its test replaced by a pass-through, which leaves every measure to the
path that measures one feature at a time), their ratio, and whether both found the same issues
with the same values.

    .venv/bin/python bench/drift_scan_kinds.py --rows 1000000 --kind intervals
"""

import argparse
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.snapshots.snapshot_scans import DriftMetricScan

KINDS = ("date-category", "intervals", "periods", "one-side-numbers", "one-side-dates")


class Snapshot:
    significant_features = []

    def __init__(self, dataset, comparison_dataset):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset


def kind_column(kind, rng, rows, current):
    shift = 20 if current else 0
    when = pd.Series(pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 365, rows) + shift, unit="D"))
    when[rng.random(rows) < 0.05] = pd.NaT
    if kind == "date-category":
        return when.astype("category")
    if kind == "intervals":
        return pd.cut(pd.Series(rng.normal(0.1 if current else 0.0, 1.0, rows)), [-np.inf, -1.0, 0.0, 1.0, np.inf])
    if kind == "periods":
        return when.dt.to_period("M")
    if kind == "one-side-numbers":
        codes = pd.Series(rng.choice([1, 2, 3, 5], rows, p=[0.35, 0.3, 0.2, 0.15] if current else [0.4, 0.3, 0.2, 0.1]))
        return codes if current else codes.astype("category")
    return when if current else when.astype("category")


def frame(args, seed, current):
    rng = np.random.default_rng(seed)
    columns = {f"n{i}": rng.normal(0.0, 1.0, args.rows) for i in range(args.numeric)}
    columns["kind"] = kind_column(args.kind, rng, args.rows, current)
    columns["y"] = rng.integers(0, 2, args.rows)
    return pd.DataFrame(columns)


def scan(snapshot, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        started = time.perf_counter()
        result = DriftMetricScan.execute(snapshot=snapshot)
        best = min(best, time.perf_counter() - started)
    return best, sorted((issue.feature, issue.measure.__name__, issue.measure_value) for issue in result.issues)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--numeric", type=int, default=2)
    parser.add_argument("--kind", choices=KINDS, default="intervals")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    snapshot = Snapshot(SimpleDatasetBuilder.dataset(features=frame(args, 1, False), label="y", name="reference"),
                        SimpleDatasetBuilder.dataset(features=frame(args, 2, True), label="y", name="current"))
    seconds, issues = scan(snapshot, args.repeat)
    original = DriftMetricScan.test_metrics
    DriftMetricScan.test_metrics = staticmethod(lambda **arguments: original(**arguments))
    try:
        per_feature, per_feature_issues = scan(snapshot, args.repeat)
    finally:
        DriftMetricScan.test_metrics = original
    print(f"rows {args.rows}, {args.numeric} numeric columns + {args.kind}: scan {seconds:.3f} s, "
          f"feature-by-feature path {per_feature:.3f} s ({per_feature / seconds:.1f}x); "
          f"same issues {issues == per_feature_issues}; flagged {sorted({feature for feature, _, _ in issues})}")


if __name__ == "__main__":
    main()
