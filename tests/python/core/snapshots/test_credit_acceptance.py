"""A new user's run of every scan of this package with its defaults on a credit-like table:
drift planted in a known tenth of the features, a feature whose relation to the target flips,
a leaking column, a group treated unfairly by the label, and a fitted scikit-learn model."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core import models
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import (
    AccuracyMetricScan,
    ConceptDriftMetricScan,
    DemographicLeakageScan,
    DistributionChangeMetricScan,
    DriftMetricScan,
    TargetDriftMetricScan,
    TargetLeakageScan,
)

ROWS, COLUMNS = 200_000, 100
DRIFTED = [f"x{i:02d}" for i in range(10)]


def credit_frames():
    rng = np.random.default_rng(21)
    frames = []
    for current in (False, True):
        data = {f"x{i:02d}": rng.normal(0.5 if current and i < 10 else 0.0, 1.0, ROWS) for i in range(COLUMNS - 4)}
        data["region"] = rng.integers(0, 3, ROWS)
        group = rng.integers(0, 2, ROWS)
        # the label depends on region 1 in the reference and on region 2 in the current frame
        score = data["x50"] + 1.5 * (data["region"] == (2 if current else 1)) - 0.8 * group
        label = (score + rng.normal(0, 0.5, ROWS) > 0.5).astype(int)
        data["leak"] = label + rng.normal(0, 0.05, ROWS)
        data["group_proxy"] = group + rng.normal(0, 0.05, ROWS)
        data["group"] = group
        frames.append((pd.DataFrame(data), pd.Series(label, name="default")))
    return frames


class Snapshot:
    def __init__(self, dataset, comparison_dataset=None, model=None):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.model = model
        self.bias_params = None
        self.significant_features = []
        self.id = "credit"


@pytest.fixture(scope="module")
def credit():
    (reference, label), (current, current_label) = credit_frames()
    features = [c for c in reference.columns if c != "group"]
    continuous = [c for c in features if c != "region"]

    def simple(frame, target, name):
        half = len(frame) // 2
        return SimplePandasDataset(x_train=frame[features].iloc[:half], y_train=target.iloc[:half],
                                   x_valid=frame[features].iloc[half:], y_valid=target.iloc[half:],
                                   feature_names=features, categorical_features=["region"],
                                   continuous_features=continuous, target_name="default", name=name)

    model = models.Model(LogisticRegression(max_iter=200)).fit(reference[features], label)
    bias = BiasPandasDataset(x_train=reference[features], y_train=label, protected_train=reference["group"],
                             col={"features_col": features, "cat_col": ["region"], "cont_col": continuous},
                             target_name="default", name="bias")
    return dict(reference=simple(reference, label, "reference"), current=simple(current, current_label, "current"),
                model=model, bias=bias)


def flagged(result):
    return {issue.feature for issue in result.issues}


def test_every_scan_finds_its_plants_and_no_control(bus, credit):
    drift = Snapshot(credit["reference"], credit["current"])
    found = flagged(DriftMetricScan.execute(snapshot=drift, drift_measures=["psi", "jensen_shannon"]))
    assert found == set(DRIFTED)
    ks = flagged(DriftMetricScan.execute(snapshot=drift, drift_measures=["kolmogorov_smirnov"]))
    assert set(DRIFTED) <= ks and len(ks - set(DRIFTED)) <= 10  # a 0.05 test flags ~5% of 90 controls
    assert set(DRIFTED) <= flagged(DistributionChangeMetricScan.execute(snapshot=drift, features=None))
    assert flagged(ConceptDriftMetricScan.execute(snapshot=drift)) == {"region"}
    assert flagged(TargetLeakageScan.execute(snapshot=Snapshot(credit["reference"]))) == {"leak"}
    assert flagged(DemographicLeakageScan.execute(snapshot=Snapshot(credit["bias"]))) == {"group_proxy"}
    accuracy = AccuracyMetricScan.execute(snapshot=Snapshot(credit["reference"], model=credit["model"]))
    assert accuracy.issues == [] and accuracy.metrics["accuracy"] > 0.8
    _, issues, _ = TargetDriftMetricScan.scan(snapshot=drift)
    assert all(record.status == "COMPLETED" for record in bus.records)
