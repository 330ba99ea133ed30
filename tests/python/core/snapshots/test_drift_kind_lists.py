"""A drift scan over a pandas category or text column (or target) that the user's kind list (or
flag) leaves out of the categorical features: the column holds no numbers to bin, so it is refused with a
sentence naming it, its dtype and the remedy, on either road of the scan and by the histogram
edges themselves; named categorical, the same column is compared by its values."""

import collections
import logging
import re

import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import jensenshannon

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints
from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as module
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan, TargetDriftMetricScan

# Each column kind with the dtype and the values the refusal names.
KINDS = {
    "category of texts": (lambda rng, n: pd.Categorical(rng.choice(["low", "mid", "high"], n)), "category",
                          "categories"),
    "category of numbers": (lambda rng, n: pd.Categorical(rng.integers(1, 6, n)), "category", "categories"),
    "string": (lambda rng, n: pd.array(rng.choice(["low", "mid", "high"], n), dtype="string"), "string", "texts"),
    "object texts": (lambda rng, n: rng.choice(["low", "mid", "high"], n).astype(object), "object", "texts"),
}


def refusal(kind):
    _, dtype, held = KINDS[kind]
    return re.escape(f"The feature 'grade' has the dtype {dtype} and holds {held}, which cannot be read as numbers; "
                     "name it among the categorical features.")


def target_refusal(kind):
    _, dtype, held = KINDS[kind]
    return re.escape(f"The target 'y' has the dtype {dtype} and holds {held}, which cannot be read as numbers; "
                     "make its datasets with target_categorical=True.")


def frame(kind, seed, rows=3000):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"x": rng.normal(seed, 1.0, rows), "grade": KINDS[kind][0](rng, rows),
                         "y": rng.integers(0, 2, rows)})


class Snapshot:
    def __init__(self, kind, categorical):
        def dataset(data, name):
            features = data.drop(columns="y")
            return SimplePandasDataset(x_train=features, y_train=data["y"], feature_names=list(features.columns),
                                       categorical_features=categorical,
                                       continuous_features=[c for c in features.columns if c not in categorical],
                                       target_name="y", name=name)

        self.dataset = dataset(frame(kind, 0), "reference")
        self.comparison_dataset = dataset(frame(kind, 1), "current")
        self.significant_features = []


def measures_of(snapshot, loop, measures=DRIFT_MEASURES):
    # A further keyword argument (which the measures ignore) runs the feature-by-feature loop.
    options = {"unused_option": 1} if loop else {}
    return module.calculate_drift_measures(snapshot=snapshot, features=["x", "grade"], drift_functions=measures,
                                           log=logging.getLogger("drift-kinds"), **options)


@pytest.mark.parametrize("loop", [False, True], ids=["columns", "loop"])
@pytest.mark.parametrize("kind", list(KINDS))
def test_a_column_without_numbers_left_out_of_the_categorical_list_is_refused(kind, loop):
    with pytest.raises(ValueError, match=f"^{refusal(kind)}$"):
        measures_of(Snapshot(kind, categorical=[]), loop)
    snapshot = Snapshot(kind, categorical=[])
    with pytest.raises(ValueError, match=f"^{refusal(kind)}$"):
        calculate_histogram_bin_breakpoints(base_dataset=snapshot.dataset, comparison_dataset=snapshot.comparison_dataset,
                                            feature_name="grade")


@pytest.mark.parametrize("kind", list(KINDS))
def test_the_same_column_named_categorical_is_compared_by_its_values_on_both_roads(kind):
    # The binning measures: the Kolmogorov-Smirnov test compares numbers only.
    binned = [m for m in DRIFT_MEASURES if m.__name__ != "kolmogorov_smirnov"]
    by_columns, by_loop = (measures_of(Snapshot(kind, categorical=["grade"]), loop, binned) for loop in (False, True))
    for computed in (by_columns, by_loop):
        assert list(computed) == ["x", "grade"]
        # Both samples are drawn alike: the shares of the values hardly differ.
        assert 0.0 <= computed["grade"]["psi"].value < 0.01
        assert computed["x"]["psi"].value > 1.0
    for name in ("x", "grade"):
        for measure in ("psi", "jensen_shannon"):
            assert by_columns[name][measure].value == pytest.approx(by_loop[name][measure].value, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("python_path", [False, True], ids=["native road", "python path"])
def test_a_built_dataset_whose_kind_list_leaves_a_category_out_is_refused_by_the_scan(library_file, monkeypatch,
                                                                                      python_path):
    if python_path:
        original = DriftMetricScan.test_metrics
        monkeypatch.setattr(DriftMetricScan, "test_metrics", staticmethod(lambda **arguments: original(**arguments)))

    def built(seed):
        return SimpleDatasetBuilder.dataset(features=frame("category of numbers", seed), label="y", cat_col=[])

    snapshot = open_project("kinds").snapshots.create(name="s", dataset=built(0), comparison_dataset=built(1),
                                                      model=None)
    with pytest.raises(ValueError, match=f"^{refusal('category of numbers')}$"):
        snapshot.scan_drift_metrics()


class TargetSnapshot:
    """A numeric feature beside a target of the kind, drawn alike in both datasets."""

    def __init__(self, kind, categorical):
        def dataset(seed):
            rng = np.random.default_rng(seed)
            features = pd.DataFrame({"x": rng.normal(0.0, 1.0, 3000)})
            return SimplePandasDataset(x_train=features, y_train=pd.Series(KINDS[kind][0](rng, 3000), name="y"),
                                       feature_names=["x"], categorical_features=[], continuous_features=["x"],
                                       target_name="y", target_categorical=categorical, name=f"d{seed}")

        self.dataset, self.comparison_dataset = dataset(0), dataset(1)
        self.significant_features = []


def target_scan(snapshot, python_path, **options):
    """The target drift scan, down its Python-compatible path when asked (a pass-through test)."""
    original = TargetDriftMetricScan.test_metrics
    if python_path:
        TargetDriftMetricScan.test_metrics = staticmethod(lambda **arguments: original(**arguments))
    try:
        return TargetDriftMetricScan.execute(snapshot=snapshot, **options)
    finally:
        TargetDriftMetricScan.test_metrics = original


@pytest.mark.parametrize("python_path", [False, True], ids=["native road", "python path"])
@pytest.mark.parametrize("kind", list(KINDS))
def test_a_target_of_categories_or_texts_not_flagged_categorical_is_refused_naming_the_flag(kind, python_path):
    with pytest.raises(ValueError, match=f"^{target_refusal(kind)}$"):
        target_scan(TargetSnapshot(kind, categorical=False), python_path)


@pytest.mark.parametrize("kind", list(KINDS))
def test_the_same_target_flagged_categorical_is_compared_by_its_values_on_both_roads(kind):
    snapshot = TargetSnapshot(kind, categorical=True)
    # Every value an issue: each is scipy's distance of the shares of the target's values.
    scans = [target_scan(snapshot, python_path, thresholds={"jensen_shannon": (0.0, 1e-12)})
             for python_path in (False, True)]
    measured = [{(issue.measure.__name__, issue.measure_value) for issue in scan.issues} for scan in scans]
    assert measured[0] == measured[1]
    base = collections.Counter(str(value) for value in snapshot.dataset.target)
    comparison = collections.Counter(str(value) for value in snapshot.comparison_dataset.target)
    values = sorted(base | comparison)
    reference = jensenshannon([base[v] / 3000 for v in values], [comparison[v] / 3000 for v in values])
    assert dict(measured[0])["jensen_shannon"] == pytest.approx(reference, rel=1e-9)
