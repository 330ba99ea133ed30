"""The Spark builders class a date or time-stamp column that the caller names in no kind list as a
date feature, as the pandas builders do; a kind the caller names wins. The measured features
(features and dates, in column order) are what the scans read; `feature_names` leaves dates out."""

import datetime

import pytest

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets.builders import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder

pytestmark = pytest.mark.spark

SCHEMA = "x double, joined date, seen timestamp, city string, y long"


def rows(count, shift_days=0, seed=0):
    start = datetime.date(2022, 1, 1)
    out = []
    for i in range(count):
        day = (i * 37 + seed) % 365 + shift_days
        out.append((float(i % 17), start + datetime.timedelta(days=day),
                    datetime.datetime(2022, 1, 1) + datetime.timedelta(hours=(i * 11 + seed) % 5000),
                    "abc"[i % 3], i % 2))
    return out


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame(rows(60), SCHEMA)


KIND_CASES = [
    # the kind lists given, the date features, the categorical features
    ({}, ["joined", "seen"], ["city"]),
    ({"cat_features": ["city", "joined"]}, ["seen"], ["city", "joined"]),
    ({"date_features": ["seen"]}, ["seen", "joined"], ["city"]),
    ({"cont_features": ["x", "seen"]}, ["joined"], ["city"]),
]


@pytest.mark.parametrize("named, dates, categorical", KIND_CASES)
@pytest.mark.parametrize("builder", [SimpleSparkDatasetBuilder, BiasSparkDatasetBuilder])
def test_an_unnamed_date_column_is_a_date_feature_and_a_named_kind_wins(frame, builder, named, dates, categorical):
    extra = {"protected_feature": "city"} if builder is BiasSparkDatasetBuilder else {}
    filled = builder.from_spark_dataframe(frame, **named, **extra)
    assert sorted(filled.date_features) == sorted(dates)
    if builder is BiasSparkDatasetBuilder and "cat_features" in named:
        # A named categorical list loses the protected attribute (kept apart from the features).
        categorical = [c for c in categorical if c != "city"]
    assert sorted(filled.categorical_features) == sorted(categorical)
    assert not set(filled.date_features) & set(filled.continuous_features)


def test_the_measured_features_hold_the_dates_in_column_order(frame):
    dataset = SimpleSparkDatasetBuilder.dataset(features=frame, label="y", register_creation=False)
    assert dataset.date_feature_names == ("joined", "seen")
    assert dataset.feature_names == ("x", "city")
    assert dataset.measured_feature_names == ("x", "joined", "seen", "city")
    assert dataset.measured_features_validation.columns == ["x", "joined", "seen", "city"]
    assert dataset.features_validation.columns == ["x", "city"]


def test_the_drift_scan_finds_shifted_dates_and_nothing_on_the_same_rows(spark, library_file):
    def dataset(data, name):
        return SimpleSparkDatasetBuilder.dataset(features=spark.createDataFrame(data, SCHEMA), label="y", name=name,
                                                 register_creation=False)

    project = open_project("spark dates")
    same = project.snapshots.create(name="same", dataset=dataset(rows(400), "a"),
                                    comparison_dataset=dataset(rows(400), "b"), model=None)
    _, issues, _ = same.scan_drift_metrics(features=["joined", "seen"])
    assert issues.empty or not set(issues["feature"]) & {"joined", "seen"}
    shifted = project.snapshots.create(name="shifted", dataset=dataset(rows(400), "c"),
                                       comparison_dataset=dataset(rows(400, shift_days=120), "d"), model=None)
    _, issues, _ = shifted.scan_drift_metrics()
    assert "joined" in set(issues["feature"])
