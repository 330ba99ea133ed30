"""Dates, time stamps and time stamps without a zone as the features whose drift a user measures: the
Spark handlers read them as the pandas ones do (the same buckets, the same measures), under ANSI mode and
without it, through the drift measures, the drift scan and the drift root-cause search."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures.drift_measures import jensen_shannon, psi
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

INSTANTS = ["day", "stamp", "wall"]
NAMES = [*INSTANTS, "amount"]
SCHEMA = "day date, stamp timestamp, wall timestamp_ntz, amount double, target long"
KINDS = dict(target_name="target", continuous_features=NAMES)
BOUNDS = {"psi": (0.0, 0.2), "jensen_shannon": (0.0, 0.1)}


def table(rows, seed, later_days):
    """Days and seconds of a month from 2021-03-01, `later_days` more of them in a drifted table; the time
    stamps without a zone read three hours later, some with a fraction of a second."""
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2021-03-01")
    stamp = start + pd.to_timedelta(rng.integers(0, 86_400 * (30 + later_days), rows), unit="s")
    return pd.DataFrame({"day": start + pd.to_timedelta(rng.integers(0, 30 + later_days, rows), unit="D"),
                         "stamp": stamp,
                         "wall": stamp + pd.Timedelta(hours=3) + pd.to_timedelta(rng.integers(0, 4, rows) * 250,
                                                                                 unit="ms"),
                         "amount": rng.normal(50.0, 10.0, rows), "target": rng.integers(0, 2, rows)})


def on_spark(spark, frame):
    rows = [(r.day.date(), r.stamp.to_pydatetime(), r.wall.to_pydatetime(), float(r.amount), int(r.target))
            for r in frame.itertuples(index=False)]
    return spark.createDataFrame(rows, SCHEMA)


def dataset(spark, frame, kind, name):
    if kind == "pandas":
        return SimplePandasDataset(x_train=frame[NAMES], y_train=frame["target"], feature_names=NAMES, name=name,
                                   **KINDS)
    return SimpleSparkDataset(training_data=on_spark(spark, frame), feature_names=NAMES, name=name, **KINDS)


@pytest.fixture(scope="module")
def tables():
    base, comparison = table(300, 1, 0), table(280, 2, 20)
    # The clean control: the amounts of the comparison are most of the reference's own.
    comparison["amount"] = np.random.default_rng(3).permutation(base["amount"].to_numpy())[:280]
    return base, comparison


@pytest.mark.parametrize("options", [{}, {"number_of_bins": 7}, {"bucket_type": "quantiles"}],
                         ids=["default", "seven bins", "quantiles"])
@pytest.mark.parametrize("name", INSTANTS)
def test_a_date_or_time_feature_drifts_on_spark_as_on_pandas(spark, ansi, tables, name, options):
    base, comparison = tables
    first, second = on_spark(spark, base).select(name), on_spark(spark, comparison).select(name)
    for measure in (psi, jensen_shannon):
        if options.get("bucket_type") == "quantiles":
            # Spark's percentiles are approximate: the measure is one over buckets of its own.
            assert np.isfinite(measure(first, second, **options).value)
            continue
        expected = measure(base[name], comparison[name], **options).value
        assert measure(first, second, **options).value == pytest.approx(expected, rel=1e-12), measure.__name__


def issues_found(spark, tables, kind, project):
    base, comparison = tables
    snapshot = project.snapshots.create(name=f"dates-{kind}", dataset=dataset(spark, base, kind, "reference"),
                                        comparison_dataset=dataset(spark, comparison, kind, "current"), model=None)
    _, issues, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"], thresholds=BOUNDS)
    return snapshot, sorted(map(tuple, issues[["name", "feature"]].values.tolist()))


def test_the_drift_scan_flags_the_same_date_and_time_features_on_both_backends(spark, ansi, tables, library_file):
    project = open_project("dates")
    _, on_pandas = issues_found(spark, tables, "pandas", project)
    _, on_spark_ = issues_found(spark, tables, "spark", project)
    assert on_spark_ == on_pandas
    # The planted drift of the later days, and no other.
    assert {feature for _, feature in on_pandas} == set(INSTANTS)


def test_the_drift_search_of_date_and_time_features_finds_the_same_segments_on_both_backends(spark, ansi, tables,
                                                                                            library_file):
    project = open_project("date searches")
    found = {}
    for kind in ("pandas", "spark"):
        snapshot, _ = issues_found(spark, tables, kind, project)
        segments, issues, _ = snapshot.scan_drift_metrics_rca(features=INSTANTS, drift_measures=["psi"],
                                                              max_tree_depth=1)
        rules = dict(zip(segments["name"], segments["business_rule"]))
        found[kind] = sorted((row["name"], row["feature"], rules[row["segment"]]) for _, row in issues.iterrows())
    assert found["spark"] == found["pandas"]
    assert {feature for _, feature, _ in found["pandas"]} == set(INSTANTS)
