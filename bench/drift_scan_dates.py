"""DriftMetricScan on a date column beside numeric columns.

A reference and a current frame of --rows rows with --numeric normal columns and one
datetime64 column of dates over a year (the current one shifted by --shift-days), built
through the dataset builder so that the kinds are guessed as for a user's frame. Reports the
seconds of the scan with the date column and without it (the same numeric columns alone);
their difference is what the date column costs.

    .venv/bin/python bench/drift_scan_dates.py --rows 1000000
"""

import argparse
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.snapshots.snapshot_scans import DriftMetricScan


class Snapshot:
    significant_features = []

    def __init__(self, dataset, comparison_dataset):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset


def frame(rows, numeric, shift_days, seed, dates):
    rng = np.random.default_rng(seed)
    columns = {f"n{i}": rng.normal(0.0, 1.0, rows) for i in range(numeric)}
    if dates:
        columns["when"] = pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 365, rows) + shift_days, unit="D")
    columns["y"] = rng.integers(0, 2, rows)
    return pd.DataFrame(columns)


def scan_seconds(args, dates):
    def dataset(seed, shift, name):
        return SimpleDatasetBuilder.dataset(features=frame(args.rows, args.numeric, shift, seed, dates), label="y",
                                            name=name)

    snapshot = Snapshot(dataset(1, 0, "reference"), dataset(2, args.shift_days, "current"))
    best = float("inf")
    flagged = None
    for _ in range(args.repeat):
        started = time.perf_counter()
        result = DriftMetricScan.execute(snapshot=snapshot)
        best = min(best, time.perf_counter() - started)
        flagged = sorted({issue.feature for issue in result.issues})
    return best, flagged


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--numeric", type=int, default=2)
    parser.add_argument("--shift-days", type=int, default=90)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with_dates, flagged = scan_seconds(args, True)
    without, _ = scan_seconds(args, False)
    print(f"rows {args.rows}, {args.numeric} numeric columns + 1 date column: {with_dates:.3f} s "
          f"(numeric columns alone {without:.3f} s, the date column {with_dates - without:.3f} s); flagged {flagged}")


if __name__ == "__main__":
    main()
