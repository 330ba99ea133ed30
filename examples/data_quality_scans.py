"""Run the data-quality scans the way a library user would, on a frame with known faults.

The current frame holds planted duplicate rows (1% of rows), 20% missing cells in one column,
50 outliers in another, a 0/1 column that is mostly 0, and its comparison frame holds a
category the current one never saw. Each scan runs with its defaults and prints what it found;
the missing-data scan runs once more with a threshold below the planted 20%.

    .venv/bin/python examples/data_quality_scans.py [rows]
"""

import logging
import sys
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import (
    DatasetDuplicateRowScan,
    MissingDataScan,
    MissingUnknownFeatureCategoryScan,
    OutlierScan,
    SparsityScan,
)


class Snapshot:
    """What a scan reads of a snapshot: its name and its two datasets."""

    def __init__(self, name, dataset, comparison_dataset):
        self.name = name
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.significant_features = []


def frame_of(rows, rng, cities):
    return pd.DataFrame({
        "income": rng.uniform(20_000, 90_000, rows),
        "amount": rng.uniform(0, 1_000, rows),
        "tenure": rng.uniform(0, 30, rows),
        "defaulted_before": (rng.random(rows) < 0.05).astype("int64"),
        "city": rng.choice(cities, rows),
    })


def dataset_of(frame, name):
    target = pd.Series(frame.pop("label").to_numpy(), name="label")
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=["city", "defaulted_before"],
                               continuous_features=["income", "amount", "tenure"], target_name="label",
                               target_categorical=True, name=name)


def planted(rows, seed=7):
    rng = np.random.default_rng(seed)
    current = frame_of(rows, rng, ["Lyon", "Nantes", "Lille"])
    current["label"] = rng.integers(0, 2, rows)
    current.loc[rng.choice(rows, rows // 5, replace=False), "income"] = np.nan
    current.loc[rng.choice(rows, 50, replace=False), "amount"] = 250_000.0
    # Rows with an empty cell are never duplicates, so the copies are taken from complete rows.
    copies = rng.choice(np.flatnonzero(current["income"].notna()), rows // 100, replace=False)
    current = pd.concat([current, current.iloc[copies]], ignore_index=True)
    comparison = frame_of(rows // 2, rng, ["Lyon", "Nantes", "Lille", "Brest"])
    comparison["label"] = rng.integers(0, 2, rows // 2)
    return dataset_of(current, "current"), dataset_of(comparison, "comparison")


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    logging.basicConfig(level=logging.INFO, format="%(name)s: %(message)s")
    current, comparison = planted(rows)
    snapshot = Snapshot("new-user", current, comparison)
    runs = [
        (MissingDataScan, {}),
        (MissingDataScan, {"threshold": 0.1}),
        (SparsityScan, {}),
        (OutlierScan, {}),
        (MissingUnknownFeatureCategoryScan, {}),
        (DatasetDuplicateRowScan, {}),
    ]
    for scan, arguments in runs:
        started = time.perf_counter()
        result = scan.execute(snapshot=snapshot, **arguments)
        took = time.perf_counter() - started
        found = [(i.name, i.feature, i.measure_value if i.value is None else i.value) for i in result.issues]
        print(f"{scan.__name__} {arguments or 'defaults'}: {len(found)} issue(s) in {took:.2f} s")
        for issue in found[:5]:
            print("   ", issue)


if __name__ == "__main__":
    main()
