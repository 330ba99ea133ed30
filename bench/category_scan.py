"""Benchmark: the missing and unknown category scan on one categorical column of --rows distinct
text values in each dataset, against pandas' value_counts of the same column.

Usage: .venv/bin/python bench/category_scan.py [--rows 1000000] [--unknown 0.0]

--unknown is the share of the comparison dataset's values that the base dataset lacks (each is
one "Unknown Category" issue, and its base counterpart one "Missing Category" issue). Prints
both times and the ratio (scan time / value_counts time).
"""

import argparse
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import MissingUnknownFeatureCategoryScan


def dataset(values):
    frame = pd.DataFrame({"c": values, "y": np.zeros(len(values), dtype=np.int64)})
    return SimplePandasDataset(x_train=frame[["c"]], y_train=frame["y"], feature_names=["c"], target_name="y",
                               categorical_features=["c"], continuous_features=[], target_categorical=False)


class Snapshot:
    name = "bench"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--unknown", type=float, default=0.0)
    options = parser.parse_args()

    rng = np.random.default_rng(0)
    base = pd.Series(np.array([f"v{i}" for i in rng.permutation(options.rows)], dtype=object))
    changed = int(options.rows * options.unknown)
    comparison = base.sample(frac=1.0, random_state=1).reset_index(drop=True)
    comparison.iloc[:changed] = [f"w{i}" for i in range(changed)]
    Snapshot.dataset, Snapshot.comparison_dataset = dataset(base), dataset(comparison)

    started = time.perf_counter()
    base.value_counts()
    counting = time.perf_counter() - started

    started = time.perf_counter()
    result = MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot)
    scanning = time.perf_counter() - started

    print(f"{options.rows} distinct values per dataset, {changed} of them only in one: scan {scanning:.2f} s "
          f"({len(result.issues)} issues), pandas value_counts {counting:.2f} s, ratio {scanning / counting:.2f}")


if __name__ == "__main__":
    main()
