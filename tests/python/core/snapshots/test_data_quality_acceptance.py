"""A new user's run: a frame with planted faults, each data-quality scan with its defaults."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import (
    DatasetDuplicateRowScan,
    MissingDataScan,
    MissingUnknownFeatureCategoryScan,
    OutlierScan,
    SparsityScan,
)

ROWS = 20_000


def dataset_of(frame):
    target = pd.Series(frame.pop("label").to_numpy(), name="label")
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=["city", "defaulted_before"],
                               continuous_features=["income", "amount", "tenure"], target_name="label",
                               target_categorical=True, name="planted")


def frame_of(rows, rng, cities):
    return pd.DataFrame({
        "income": rng.uniform(20_000, 90_000, rows),
        "amount": rng.uniform(0, 1_000, rows),
        "tenure": rng.uniform(0, 30, rows),
        "defaulted_before": (rng.random(rows) < 0.05).astype("int64"),
        "city": rng.choice(cities, rows),
        "label": rng.integers(0, 2, rows),
    })


@pytest.fixture(scope="module")
def snapshot():
    rng = np.random.default_rng(11)
    current = frame_of(ROWS, rng, ["Lyon", "Nantes", "Lille"])
    current.loc[rng.choice(ROWS, ROWS // 5, replace=False), "income"] = np.nan
    current.loc[rng.choice(ROWS, 50, replace=False), "amount"] = 250_000.0
    copies = rng.choice(np.flatnonzero(current["income"].notna()), ROWS // 100, replace=False)
    current = pd.concat([current, current.iloc[copies]], ignore_index=True)
    comparison = frame_of(ROWS // 2, rng, ["Lyon", "Nantes", "Lille", "Brest"])

    class Snapshot:
        name = "planted"
        dataset = dataset_of(current)
        comparison_dataset = dataset_of(comparison)
        significant_features = []

    return Snapshot


def test_the_missing_column_is_measured_and_the_mostly_zero_column_is_not_missing(snapshot):
    fractions = MissingDataScan.calculate_missing_data_statistics(snapshot)
    assert fractions["income"] == pytest.approx((ROWS // 5) / (ROWS + ROWS // 100))
    assert fractions["defaulted_before"] == 0.0
    assert MissingDataScan.execute(snapshot=snapshot).issues == []
    assert [i.feature for i in MissingDataScan.execute(snapshot=snapshot, threshold=0.1).issues] == ["income"]


def test_each_scan_with_its_defaults_finds_its_plant(snapshot):
    outliers = OutlierScan.execute(snapshot=snapshot)
    assert [(i.feature, i.measure_value) for i in outliers.issues] == [("amount", 50)]
    categories = MissingUnknownFeatureCategoryScan.execute(snapshot=snapshot)
    assert [(i.name, i.feature, i.value) for i in categories.issues] == [("Unknown Category", "city", "Brest")]
    duplicates = DatasetDuplicateRowScan.execute(snapshot=snapshot)
    assert len(duplicates.issues) == ROWS // 100 and {i.value for i in duplicates.issues} == {2}
    assert SparsityScan.execute(snapshot=snapshot).issues == []
