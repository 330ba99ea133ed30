"""A scan reads a dataset of the library's own class from its native state, and a dataset
whose class replaced one of its readers through that reader: what a user's class answers is
what the scan tests."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas.simple_pandas_dataset import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan, TargetDriftMetricScan


class FewerFeatures(SimplePandasDataset):
    """Offers only its first feature to the scans."""

    @property
    def feature_names(self):
        return tuple(self.all_feature_names[:1])


class ShiftedFeatures(SimplePandasDataset):
    """Hands out every feature shifted far from its stored values."""

    def feature(self, name, mask=""):
        return super().feature(name, mask=mask) + 10.0


class FlippedTarget(SimplePandasDataset):
    """Hands out the target's classes the other way round."""

    @property
    def target(self):
        return 1 - super().target


class DriftSnapshot:
    def __init__(self, dataset, comparison_dataset):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.significant_features = []


def dataset(cls, seed, rows=3000):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({f"f{i}": rng.normal(0, 1, rows) for i in range(3)})
    target = pd.Series((rng.random(rows) < 0.2).astype(int), name="y")
    return cls(x_train=frame, y_train=target, feature_names=list(frame.columns), categorical_features=[],
               continuous_features=list(frame.columns), target_name="y", name=f"d{seed}")



@pytest.mark.parametrize("cls, drifted, tested", [
    (SimplePandasDataset, [], 3),
    (FewerFeatures, [], 1),
    (ShiftedFeatures, ["f0", "f1", "f2"], 3),
], ids=["own", "fewer-feature-names", "shifted-feature"])
def test_the_feature_drift_scan_reads_what_the_datasets_class_answers(cls, drifted, tested):
    snapshot = DriftSnapshot(dataset(SimplePandasDataset, 1), dataset(cls, 2))
    if cls is FewerFeatures:
        snapshot = DriftSnapshot(dataset(cls, 1), dataset(cls, 2))
    result = DriftMetricScan.execute(snapshot=snapshot)
    assert sorted({issue.feature for issue in result.issues}) == drifted
    assert {aggregate.total_issues_tested for aggregate in result.aggregate_issues} == {tested}


def test_the_target_drift_scan_reads_a_replaced_target():
    own = DriftSnapshot(dataset(SimplePandasDataset, 1), dataset(SimplePandasDataset, 2))
    flipped = DriftSnapshot(dataset(SimplePandasDataset, 1), dataset(FlippedTarget, 2))
    assert TargetDriftMetricScan.execute(snapshot=own, drift_measures=["jensen_shannon"]).issues == []
    found = TargetDriftMetricScan.execute(snapshot=flipped, drift_measures=["jensen_shannon"]).issues
    assert [(issue.feature, issue.name) for issue in found] == [("y", "target_drift_above_threshold")]


def test_a_subclass_that_replaces_nothing_answers_as_the_library_class():
    ours = DriftSnapshot(dataset(SimplePandasDataset, 1), dataset(SimplePandasDataset, 3))

    class Plain(SimplePandasDataset):
        pass

    theirs = DriftSnapshot(dataset(Plain, 1), dataset(Plain, 3))
    for scan, options in ((DriftMetricScan, {}), (TargetDriftMetricScan, {"drift_measures": ["psi"]})):
        a, b = scan.execute(snapshot=ours, **options), scan.execute(snapshot=theirs, **options)
        assert [(i.name, i.feature, i.measure_value) for i in a.issues] == \
            [(i.name, i.feature, i.measure_value) for i in b.issues]
        assert [(x.name, x.total_issues_tested, x.issues_found) for x in a.aggregate_issues] == \
            [(x.name, x.total_issues_tested, x.issues_found) for x in b.aggregate_issues]
