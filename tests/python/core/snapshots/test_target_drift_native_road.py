"""The target drift scan's native road: with nothing replaced and a categorical target,
`scan_target_drift_metrics` goes from the operation to the records without entering Python
code, and answers exactly what the Python-compatible path answers."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import TargetDriftMetricScan

from test_drift_native_road import ROWS, native_records_equal_to_the_python_paths
from test_drift_native_road import python_path as drift_python_path
from text_columns import is_text

LABELS = {
    "integers": lambda rng, rows, shift: rng.choice([0, 1, 2], rows, p=[0.5 - shift, 0.3, 0.2 + shift]),
    "flags": lambda rng, rows, shift: rng.random(rows) < 0.3 + shift,
    "texts": lambda rng, rows, shift: rng.choice(["cat", "dog", "eel"], rows, p=[0.5 - shift, 0.3, 0.2 + shift]),
    "category of texts": lambda rng, rows, shift: pd.Categorical(
        rng.choice(["cat", "dog", "eel"], rows, p=[0.5 - shift, 0.3, 0.2 + shift]), categories=["eel", "fox", "dog", "cat"]),
    "category of numbers": lambda rng, rows, shift: pd.Categorical(
        rng.choice([0, 1, 2], rows, p=[0.5 - shift, 0.3, 0.2 + shift]), categories=[2, 7, 1, 0]),
}


def python_path(monkeypatch):
    return drift_python_path(monkeypatch, TargetDriftMetricScan)


@pytest.fixture(params=[(kind, rows) for kind in LABELS for rows in (ROWS, 300)],
                ids=[f"{kind}-{'asymptotic' if rows == ROWS else 'exact'}" for kind in LABELS for rows in (ROWS, 300)])
def labelled(request, library_file):
    return labelled_snapshot(*request.param)


def labelled_snapshot(kind, rows):
    rng = np.random.default_rng(rows + len(kind))

    def of(shift):
        frame = pd.DataFrame({"x": rng.normal(0, 1, rows), "label": LABELS[kind](rng, rows, shift)})
        return SimpleDatasetBuilder.dataset(features=frame, label="label")

    project = open_project("target road")
    return project.snapshots.create(name="s", dataset=of(0.0), comparison_dataset=of(0.1), model=None)


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"psi": (0.0, 0.001), "kolmogorov_smirnov": (0.2, 1.0)}},
    {"ignore_lower_threshold": False, "ignore_upper_threshold": False},
    {"ignore_upper_threshold": True},
    {"issue_storage_limit": 1},
], ids=["defaults", "thresholds", "both-sides", "upper-ignored", "limit"])
def test_the_target_road_answers_what_the_python_path_answers(labelled, monkeypatch, options):
    # A text target is not tested with the measure of numbers, which the scan says.
    target = labelled.dataset.target
    texts = is_text(target) or isinstance(target.dtype, pd.CategoricalDtype)
    native = native_records_equal_to_the_python_paths(labelled, monkeypatch, options, TargetDriftMetricScan,
                                                      warns=texts)
    assert set(native[2]["total_issues_tested"]) <= {1}
    assert len(native[2]) > 0 or options == {"ignore_upper_threshold": True}


def test_a_text_target_is_not_tested_with_the_measure_of_numbers_on_either_road(library_file, monkeypatch, caplog):
    labelled = labelled_snapshot("texts", ROWS)
    labelled.scan_target_drift_metrics()
    python_path(monkeypatch)
    labelled.scan_target_drift_metrics()
    warnings = [r.getMessage() for r in caplog.records if r.levelname == "WARNING"]
    assert warnings == ["Drift measure 'kolmogorov_smirnov' compares numbers only; label is not numeric and is not "
                        "tested with it."] * 2

