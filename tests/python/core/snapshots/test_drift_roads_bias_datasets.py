"""The drift scans of two bias datasets (a protected column beside the features) read their
tables on the native roads, as those of two simple datasets do, and answer exactly what the
Python-compatible path answers; the protected attribute is never read from a table."""

import os

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan import ConceptDriftMetricScan
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan, TargetDriftMetricScan

from test_drift_native_road import PANDAS_FOLDER, ROWS, Bus, native_records_equal_to_the_python_paths, python_frames_of_the_scan, \
    python_path

BIAS = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                  negative_outcome_label=0)


def customers(rng, rows, shift, reversed_plan=False):
    """Numbers with gaps, nullable integers, texts with None and "", a category, dates, the 0/1 protected
    column and a label that follows the plan (the other way round where `reversed_plan`)."""
    amount = rng.normal(50.0 + shift, 10.0, rows)
    amount[rng.random(rows) < 0.05] = np.nan
    visits = pd.array(rng.poisson(4.0, rows), dtype="Int64")
    visits[rng.random(rows) < 0.1] = pd.NA
    city = rng.choice(["north", "south", "east", None, ""], rows).astype(object)
    plan = pd.Categorical(rng.choice(["basic", "gold", "plus"], rows, p=[0.6, 0.3, 0.1]))
    joined = pd.Series(pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), unit="D"))
    joined[rng.random(rows) < 0.03] = pd.NaT
    gold = np.asarray(plan == "gold")
    logit = -0.4 + (-1.0 if reversed_plan else 1.0) * gold + 0.02 * (np.nan_to_num(amount, nan=50.0) - 50.0)
    return pd.DataFrame({"amount": amount, "visits": visits, "city": city, "plan": plan, "joined": joined,
                         "gender": rng.integers(0, 2, rows),
                         "churned": (rng.random(rows) < 1.0 / (1.0 + np.exp(-logit))).astype(int)})


@pytest.fixture(params=[ROWS, 400], ids=["asymptotic", "exact"])
def bias_pair(request, library_file):
    rng = np.random.default_rng(request.param + 11)

    def of(frame):
        return BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=BIAS, register_creation=False)

    rows = request.param
    return open_project("bias roads").snapshots.create(
        name="s", dataset=of(customers(rng, rows, 0.0)),
        comparison_dataset=of(customers(rng, rows, 8.0, reversed_plan=True)), model=None, bias_params=BIAS)


@pytest.mark.parametrize("scan, options", [
    (DriftMetricScan, {}),
    (DriftMetricScan, {"features": ["visits", "amount"], "drift_measures": ["psi", "kolmogorov_smirnov"]}),
    (TargetDriftMetricScan, {}),
], ids=["features", "named", "target"])
def test_bias_datasets_take_the_drift_road_and_answer_what_the_python_path_answers(bias_pair, monkeypatch, scan,
                                                                                    options):
    native = native_records_equal_to_the_python_paths(bias_pair, monkeypatch, options, scan=scan, warns=True)
    if scan is DriftMetricScan and not options:
        # The shifted amounts drift on every measure; the protected column is not a feature.
        assert "amount" in set(native[1]["feature"]) and "gender" not in set(native[2]["features"].explode())


def test_bias_datasets_take_the_concept_drift_road_and_answer_what_the_python_path_answers(bias_pair, monkeypatch):
    bus = Bus(monkeypatch)
    bias_pair.scan_concept_drift_metrics()
    entered, native = python_frames_of_the_scan(bus, bias_pair.scan_concept_drift_metrics)
    assert all("/logging/" in frame for frame in entered), entered
    calls = python_path(monkeypatch, ConceptDriftMetricScan)
    oracle = bias_pair.scan_concept_drift_metrics()
    assert len(calls) == 1
    for ours, theirs in zip(native, oracle):
        pdt.assert_frame_equal(ours, theirs)




@pytest.mark.parametrize("options", [
    {"features": ["visits"]},
    {"features": ["plan", "city", "joined"], "drift_measures": ["psi", "jensen_shannon"]},
], ids=["nullable-integers", "categories-texts-dates"])
def test_features_once_read_take_the_drift_road_from_the_frame_read(bias_pair, monkeypatch, options):
    # Reading a dataset's features stacks them into the frame its readers answer from then on;
    # a change made to that frame in place is what both roads measure.
    bias_pair.dataset.all_features
    read = bias_pair.comparison_dataset.all_features
    read.loc[read.index[: len(read) // 3], "visits"] = 40
    bus = Bus(monkeypatch)
    bias_pair.scan_drift_metrics(**options)
    entered, _ = python_frames_of_the_scan(bus, lambda: bias_pair.scan_drift_metrics(**options))
    if bias_pair.dataset.number_of_samples == ROWS:
        # The road reads each column of that frame whole: pandas' own code of reading a column
        # (and the warning filters it sets), no rows taken, no other Python frame.
        assert not any(frame.endswith(":take") for frame in entered)
        assert [frame for frame in entered if not frame.startswith(PANDAS_FOLDER)
                and os.path.basename(frame.split(":")[0]) not in ("warnings.py", "inspect.py")] == []
    native = native_records_equal_to_the_python_paths(bias_pair, monkeypatch, options, warns=True,
                                                      reads_sources=True)
    assert ("visits" in set(native[1]["feature"])) == ("visits" in options["features"])


@pytest.mark.parametrize("reads", [
    {"dataset": ["all_features"], "comparison_dataset": ["all_features"]},
    {"comparison_dataset": ["all_features", "target"]},
], ids=["both-features", "one-side-features-and-target"])
def test_features_once_read_take_the_concept_drift_road_from_the_frames_read(bias_pair, monkeypatch, reads):
    # The frames read are those the dataset's readers answer from then on, rows in the splits'
    # order: each row's target is measured beside its own features, with the changes a caller
    # made to those frames in place.
    for side, parts in reads.items():
        for part in parts:
            getattr(getattr(bias_pair, side), part)
    features = bias_pair.comparison_dataset.all_features
    features.loc[features.index[: len(features) // 3], "plan"] = "gold"
    if "target" in reads["comparison_dataset"]:
        target = bias_pair.comparison_dataset.target
        target.iloc[: len(target) // 4] = 1
    bus = Bus(monkeypatch)
    bias_pair.scan_concept_drift_metrics()
    entered, native = python_frames_of_the_scan(bus, bias_pair.scan_concept_drift_metrics)
    if bias_pair.dataset.number_of_samples == ROWS:
        # Each column of those frames is read whole: pandas' own code of reading a column, no rows taken.
        assert not any(frame.endswith(":take") for frame in entered)
        assert [frame for frame in entered if not frame.startswith(PANDAS_FOLDER) and "/logging/" not in frame
                and os.path.basename(frame.split(":")[0]) not in ("warnings.py", "inspect.py")] == []
    calls = python_path(monkeypatch, ConceptDriftMetricScan)
    oracle = bias_pair.scan_concept_drift_metrics()
    assert len(calls) == 1
    for ours, theirs in zip(native, oracle):
        pdt.assert_frame_equal(ours, theirs)
