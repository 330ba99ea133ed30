"""Drift on an ordinary table with text columns, as a new user runs it: the snapshot's drift
scan and the three drift pipelines with their default measures test each feature with the
measures that can compare it, log the pairs they leave out, and find the planted drift in a
text and a numeric column (and the planted concept drift in another text column); a library
measure of numbers named by the caller leaves the texts out too, a measure of the caller's own
is called on every feature."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.pipelines import (
    IdentifyConceptDriftPipeline,
    IdentifyFeatureDriftPipeline,
    IdentifyTargetDriftPipeline,
)
from pellar_navlet.core.measures import drift_measure
from pellar_navlet.core.measures.drift_measures import DRIFT_MEASURES
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import DriftMetricScan

ROWS = 100_000
SKIPPED = "Drift measure 'kolmogorov_smirnov' compares numbers only; {} is not numeric and is not tested with it."


def credit_table(seed, current):
    """Income shifts by 15 % and the region mix changes in the current table, and the label's
    relation to the channel flips (the label's own mix stays); age, the channel mix and the
    opening date stay as they were."""
    rng = np.random.default_rng(seed)
    channel = rng.choice(["web", "shop", "phone"], ROWS)
    rates = {"web": 0.8, "shop": 0.5, "phone": 0.2}
    if current:
        rates = {"web": 0.2, "shop": 0.5, "phone": 0.8}
    yes = rng.random(ROWS) < pd.Series(channel).map(rates).to_numpy()
    return pd.DataFrame({
        "income": rng.normal(57.5 if current else 50.0, 10.0, ROWS),
        "age": rng.normal(40.0, 8.0, ROWS),
        "region": rng.choice(["east", "west", "north", "south"], ROWS, p=[0.55, 0.15, 0.15, 0.15] if current else None),
        "channel": channel,
        "opened": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, ROWS), unit="D"),
        "approved": np.where(yes, "yes", "no"),
    })


@pytest.fixture(scope="module")
def datasets():
    return (SimpleDatasetBuilder.dataset(features=credit_table(3, False), label="approved", name="2023"),
            SimpleDatasetBuilder.dataset(features=credit_table(4, True), label="approved", name="2024"))


def skipped(caplog):
    return sorted(r.getMessage() for r in caplog.records if "compares numbers only" in r.getMessage())


def test_snapshot_drift_scan_with_defaults_finds_text_and_numeric_plants(library_file, datasets, caplog):
    snapshot = open_project("credit").snapshots.create(name="drift", dataset=datasets[0],
                                                       comparison_dataset=datasets[1], model=None)
    with caplog.at_level(logging.WARNING):
        _, issues, aggregates = snapshot.scan_drift_metrics()
    assert set(issues.feature) == {"income", "region"}
    assert set(issues.loc[issues.feature == "region", "measure"]) == {"psi", "jensen_shannon"}
    # The opening date is compared as a number, the Kolmogorov-Smirnov test included.
    assert skipped(caplog) == sorted(SKIPPED.format(name) for name in ("channel", "region"))
    # The Kolmogorov-Smirnov aggregate counts the numeric and date features it tested.
    ks = aggregates[aggregates.measure == "kolmogorov_smirnov"]
    assert set(ks.total_issues_tested) == {3}


def test_a_measure_of_numbers_named_by_the_caller_skips_the_texts_and_the_callers_own_is_called_on_every_feature(
        library_file, datasets, caplog):
    snapshot = open_project("credit").snapshots.create(name="named", dataset=datasets[0],
                                                       comparison_dataset=datasets[1], model=None)
    # The Kolmogorov-Smirnov test named alone: the texts are left out with a warning (the scan
    # stopped on "could not convert string to float"), the numbers and the date are tested.
    with caplog.at_level(logging.WARNING):
        _, issues, aggregates = snapshot.scan_drift_metrics(drift_measures=["kolmogorov_smirnov"])
    assert set(issues.feature) == {"income"}
    assert skipped(caplog) == sorted(SKIPPED.format(name) for name in ("channel", "region"))
    assert set(aggregates.total_issues_tested) == {3}
    pipe = IdentifyFeatureDriftPipeline(datasets=datasets, drift_measures=[DRIFT_MEASURES[2]])
    pipe.run()
    assert {issue.feature for issue in pipe.get_issues_output()} == {"income"}

    # A plain measure of the caller's own, named, is handed every feature's raw values.
    seen = {}

    def distinct_gap(expected, actual):
        seen[pd.Series(expected).dtype.kind] = True
        return abs(pd.Series(expected).nunique() - pd.Series(actual).nunique()) / 10.0

    own = drift_measure(distinct_gap)
    try:
        tested = DriftMetricScan.execute(snapshot=snapshot, drift_measures=["distinct_gap"],
                                         thresholds={"distinct_gap": (0.0, 1.0)})
    finally:
        DRIFT_MEASURES.remove(own)
    assert "O" in seen and "f" in seen
    assert {issue.feature for issue in tested.issues} == set()


@pytest.mark.parametrize(
    "pipeline, found, skipped_names",
    [
        (IdentifyFeatureDriftPipeline, {"income", "region"}, ["channel", "region"]),
        (IdentifyTargetDriftPipeline, set(), ["approved"]),
        (IdentifyConceptDriftPipeline, {"channel"}, []),
    ],
)
def test_drift_pipelines_with_defaults_find_the_plants(datasets, caplog, pipeline, found, skipped_names):
    pipe = pipeline(datasets=datasets)
    with caplog.at_level(logging.WARNING):
        pipe.run()
    assert {issue.feature for issue in pipe.get_issues_output()} == found
    assert skipped(caplog) == sorted(SKIPPED.format(name) for name in skipped_names)
