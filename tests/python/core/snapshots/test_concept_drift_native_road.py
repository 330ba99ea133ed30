"""The concept drift scan's native road: with nothing replaced, `scan_concept_drift_metrics`
reads the datasets' tables and judges the values in C++, entering no pandas code, and answers
exactly what the Python-compatible path (taken as soon as a part is replaced) answers, on an
ordinary frame (texts with missing cells, nullable integers with gaps, categories, dates) with
planted concept drift and on a clean control."""

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan import ConceptDriftMetricScan

from test_drift_native_road import Bus, python_frames_of_the_scan, python_path

CATEGORICAL = ["city", "plan", "floor"]


def ordinary(rng, rows, reversed_city=False):
    """Churn depends on the city (north up, south down; reversed where `reversed_city`) and the spend."""
    city = rng.choice(["north", "south", "east", "west"], rows, p=[0.35, 0.35, 0.2, 0.1]).astype(object)
    city[rng.random(rows) < 0.04] = None
    visits = pd.array(rng.integers(0, 15, rows), dtype="Int64")
    visits[rng.random(rows) < 0.1] = pd.NA
    floor = pd.array(rng.integers(0, 4, rows), dtype="Int64")
    floor[rng.random(rows) < 0.05] = pd.NA
    plan = pd.Categorical(rng.choice(["basic", "plus", "pro"], rows), categories=["basic", "plus", "pro", "gold"])
    joined = pd.Series(pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), unit="D"))
    joined[rng.random(rows) < 0.03] = pd.NaT
    spend = np.round(rng.gamma(3.0, 20.0, rows), 2)
    effect = pd.Series(city).map({"north": 1.2, "south": -1.2}).fillna(0.0).to_numpy()
    logit = -0.3 + (-effect if reversed_city else effect) + 0.01 * (spend - 60.0)
    churn = np.where(rng.random(rows) < 1.0 / (1.0 + np.exp(-logit)), "yes", "no")
    return pd.DataFrame({"city": city, "visits": visits, "floor": floor, "plan": plan, "joined": joined,
                         "spend": spend, "churn": churn})


def snapshot_of(base, comparison):
    def of(frame):
        return SimpleDatasetBuilder.dataset(features=frame, label="churn", cat_col=CATEGORICAL)

    return open_project("concept road").snapshots.create(name="s", dataset=of(base), comparison_dataset=of(comparison),
                                                          model=None)


@pytest.fixture(params=["planted", "clean"])
def ordinary_snapshot(request, library_file):
    rng = np.random.default_rng(31)
    planted = request.param == "planted"
    return request.param, snapshot_of(ordinary(rng, 6000), ordinary(rng, 3000, reversed_city=planted))


def native_and_oracle(snapshot, monkeypatch, options):
    """The road's frames (after checking that it entered no pandas code) and the Python path's."""
    bus = Bus(monkeypatch)
    snapshot.scan_concept_drift_metrics(**options)
    entered, native = python_frames_of_the_scan(bus, lambda: snapshot.scan_concept_drift_metrics(**options))
    assert all("/logging/" in frame for frame in entered), entered
    calls = python_path(monkeypatch, ConceptDriftMetricScan)
    oracle = snapshot.scan_concept_drift_metrics(**options)
    assert len(calls) == 1
    return native, oracle


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"kl_divergence": (0.0, 0.02), "earth_mover_distance": (0.0, 0.01)}},
    {"concept_drift_measures": ["jensen_shannon_distance"]},
    {"number_of_bins": 4},
    {"ignore_lower_threshold": False, "ignore_upper_threshold": False},
    {"ignore_upper_threshold": True},
    {"issue_storage_limit": 1},
], ids=["defaults", "thresholds", "one-measure", "four-bins", "both-sides", "upper-ignored", "limit"])
def test_the_native_road_answers_what_the_python_path_answers(ordinary_snapshot, monkeypatch, options):
    kind, snapshot = ordinary_snapshot
    native, oracle = native_and_oracle(snapshot, monkeypatch, options)
    for ours, theirs in zip(native, oracle):
        pdt.assert_frame_equal(ours, theirs)
    issues = native[1]
    if options.get("ignore_upper_threshold") or kind == "clean":
        assert len(issues) == 0
    else:
        # The reversed relation is found on the city alone.
        assert set(issues["feature"]) == {"city"}


def test_a_replaced_concept_measure_is_called_on_the_python_path(ordinary_snapshot, monkeypatch):
    from pellar_navlet.core.measures import CONCEPT_DRIFT_MEASURES, concept_drift_measure

    calls = []

    @concept_drift_measure
    def kl_divergence(expected, new):
        calls.append(len(expected))
        return 0.0

    CONCEPT_DRIFT_MEASURES.remove(kl_divergence)
    index = next(i for i, measure in enumerate(CONCEPT_DRIFT_MEASURES) if measure.__name__ == "kl_divergence")
    builtin, CONCEPT_DRIFT_MEASURES[index] = CONCEPT_DRIFT_MEASURES[index], kl_divergence
    try:
        _, issues, _ = ordinary_snapshot[1].scan_concept_drift_metrics()
    finally:
        CONCEPT_DRIFT_MEASURES[index] = builtin
    assert len(calls) > 0
    assert "kl_divergence" not in set(issues["measure"])


def test_a_comparison_without_one_of_the_columns_is_compared_on_the_columns_both_hold(library_file, monkeypatch):
    # The later export lost a column: the scan compares the others, as the drift scans do,
    # where it stopped with "Unknown feature visits" and was stored failed.
    rng = np.random.default_rng(31)
    snapshot = snapshot_of(ordinary(rng, 6000), ordinary(rng, 3000, reversed_city=True).drop(columns=["visits"]))
    native = snapshot.scan_concept_drift_metrics()
    python_path(monkeypatch, ConceptDriftMetricScan)
    oracle = snapshot.scan_concept_drift_metrics()
    for ours, theirs in zip(native, oracle):
        pdt.assert_frame_equal(ours, theirs)
    assert set(native[1]["feature"]) == {"city"}
    assert {f for features in native[2]["features"] for f in features} <= {"city", "floor", "plan", "joined", "spend"}
    assert [scan.status.value for scan in snapshot.get_all_scans()] == ["completed"] * 2
