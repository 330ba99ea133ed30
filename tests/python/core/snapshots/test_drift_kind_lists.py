"""A drift scan over a pandas category or string column that the user's kind list leaves out
of the categorical features: the column holds no numbers to bin, so it is refused with a
sentence naming it, its dtype and the remedy, on either road of the scan and by the histogram
edges themselves; named categorical, the same column is compared by its values."""

import logging
import re

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints
from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as module
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan

# Each column kind with the dtype and the values the refusal names.
KINDS = {
    "category of texts": (lambda rng, n: pd.Categorical(rng.choice(["low", "mid", "high"], n)), "category",
                          "categories"),
    "category of numbers": (lambda rng, n: pd.Categorical(rng.integers(1, 6, n)), "category", "categories"),
    "string": (lambda rng, n: pd.array(rng.choice(["low", "mid", "high"], n), dtype="string"), "string", "texts"),
}


def refusal(kind):
    _, dtype, held = KINDS[kind]
    return re.escape(f"The feature 'grade' has the dtype {dtype} and holds {held}, which cannot be read as numbers; "
                     "name it among the categorical features.")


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
