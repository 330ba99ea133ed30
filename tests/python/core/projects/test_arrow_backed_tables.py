"""A churn table read with pyarrow-backed columns (`convert_dtypes(dtype_backend="pyarrow")`, or
`read_parquet(..., dtype_backend="pyarrow")`: int64[pyarrow], double[pyarrow], bool[pyarrow],
string, time stamps with and without a zone, date32) is built and scanned as the same table in
pandas' own dtypes is: the same feature kinds, and every scan the same findings with the same
values, on a comparison with a drifted charge and a drifted day; a dictionary column (a
Categorical read back from parquet) is a categorical feature with its categories."""

import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 1500
KINDS = ("categorical_features", "continuous_features", "feature_names")


def churn(seed, shift):
    rng = np.random.default_rng(seed)
    tenure = pd.array(rng.integers(1, 72, ROWS), dtype="Int64")
    tenure[rng.random(ROWS) < 0.05] = pd.NA
    day = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 300, ROWS) + 30 * shift, unit="D")
    return pd.DataFrame({
        "tenure": tenure,
        "charges": (rng.normal(60, 10, ROWS) + 8 * shift).round(2),
        "senior": rng.random(ROWS) < 0.2,
        "plan": rng.choice(["basic", "plus", "pro"], ROWS).astype(object),
        "signup": pd.Timestamp("2020-01-01", tz="Europe/Paris") + pd.to_timedelta(rng.integers(0, 9000, ROWS), unit="h"),
        "seen": pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 9000, ROWS), unit="h"),
        "day": pd.Series(day.date, dtype=object),
        "churned": rng.integers(0, 2, ROWS),
    })


def arrow_backed(frame):
    """The frame as pyarrow reads it back: every column arrow-backed, its dates as date32."""
    arrow = frame.convert_dtypes(dtype_backend="pyarrow")
    arrow["day"] = pd.array(frame["day"], dtype=pd.ArrowDtype(pa.date32()))
    return arrow


@pytest.fixture(scope="module")
def snapshots():
    frames = {"native": (churn(1, 0), churn(2, 1))}
    frames["arrow"] = tuple(arrow_backed(frame) for frame in frames["native"])
    assert all(isinstance(dtype, pd.ArrowDtype) for dtype in frames["arrow"][0].dtypes)
    project = open_project("arrow-backed churn")
    made = {}
    for kind, (base, other) in frames.items():
        made[kind] = project.snapshots.create(
            name=kind, model=None,
            dataset=SimpleDatasetBuilder.dataset(features=base, label="churned", name=f"{kind} base"),
            comparison_dataset=SimpleDatasetBuilder.dataset(features=other, label="churned", name=f"{kind} other"))
    return made


def test_arrow_backed_columns_take_the_kinds_of_their_pandas_dtypes(snapshots):
    native, arrow = snapshots["native"].dataset, snapshots["arrow"].dataset
    for kinds in KINDS:
        assert getattr(arrow, kinds) == getattr(native, kinds), kinds
    assert list(arrow.date_features.columns) == list(native.date_features.columns) == ["signup", "seen", "day"]
    assert "charges" in arrow.continuous_features and "senior" in arrow.categorical_features


def findings(issues):
    value = "measure_value" if "measure_value" in issues.columns else "metric_value"
    return sorted((row["name"], str(row["feature"]), str(row.get("measure") or row.get("metric")),
                   round(float(row[value]), 9) if pd.notna(row[value]) else None)
                  for _, row in issues.iterrows())


OPERATIONS = ["scan_drift_metrics", "scan_drift_metrics_rca", "scan_concept_drift_metrics", "scan_distribution_change",
              "scan_missing_data", "scan_sparsity", "scan_outliers", "scan_target_leakage",
              "scan_target_leakage_comparison", "scan_data_issues", "unknown_missing_categories_scan",
              "scan_duplicate_rows"]


@pytest.mark.parametrize("operation", OPERATIONS)
def test_scans_of_arrow_backed_tables_find_what_they_find_in_pandas_dtypes(snapshots, operation):
    answers = {}
    for kind, snapshot in snapshots.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            segments, issues, aggregates = getattr(snapshot, operation)()
        answers[kind] = (len(segments), findings(issues), aggregates["total_issues_tested"].tolist())
    assert answers["arrow"] == answers["native"]
    if operation == "scan_drift_metrics":
        drifted = {feature for _, feature, _, _ in answers["arrow"][1]}
        assert drifted == {"charges", "day"}


def test_a_dictionary_column_is_a_categorical_feature_with_its_categories():
    rng = np.random.default_rng(3)
    plans = pd.Categorical(rng.choice(["basic", "plus", None], ROWS), categories=["basic", "plus", "legacy"])
    dictionary = pa.DictionaryArray.from_arrays(pa.array(plans.codes, mask=plans.codes < 0), pa.array(plans.categories))
    frame = pd.DataFrame({"plan": pd.array(dictionary, dtype=pd.ArrowDtype(dictionary.type)),
                          "charges": rng.normal(60, 10, ROWS), "churned": rng.integers(0, 2, ROWS)})
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="churned")
    assert dataset.categorical_features == ("plan",)
    plan = dataset.feature("plan")
    assert list(plan.cat.categories) == ["basic", "plus", "legacy"]
    assert plan.isna().sum() == pd.isna(plans).sum()
    snapshot = open_project("arrow dictionary").snapshots.create(name="plans", dataset=dataset, model=None)
    _, issues, _ = snapshot.scan_missing_data(threshold=0.2)
    assert issues["feature"].tolist() == ["plan"]
