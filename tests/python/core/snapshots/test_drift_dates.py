"""Date and datetime columns in the drift measures: compared as the numbers of their
nanoseconds (binned like any numeric column), never one category per day. An object column
of Python dates (or naive date-times), as a database driver hands them, is one of them."""

import datetime
import logging
import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.utils import calculate_conditional_probs
from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as module
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan
from text_columns import is_text

ROWS = 10_000
START = pd.Timestamp("2023-01-01")


class DriftSnapshot:
    def __init__(self, dataset, comparison_dataset):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.significant_features = []


def days(seed, shift_days=0, missing=0.0, tz=None):
    """Dates over one year, one a row, `missing` of them NaT."""
    rng = np.random.default_rng(seed)
    values = pd.Series(START + pd.to_timedelta(rng.integers(0, 365, ROWS) + shift_days, unit="D"))
    if missing:
        values[rng.random(ROWS) < missing] = pd.NaT
    return values.dt.tz_localize(tz) if tz else values


def python_dates(dates, times=False):
    """The same dates as an object column of `datetime.date` (or `datetime.datetime`) values, None for NaT."""
    values = [None if pd.isna(day) else (day.to_pydatetime() if times else day.date()) for day in dates]
    return pd.Series(values, dtype=object)


def nanoseconds(dates):
    """The dates' nanoseconds since 1970 in UTC as a numeric column (NaN for NaT)."""
    if is_text(dates):
        dates = pd.to_datetime(dates)
    naive = (dates.dt.tz_convert(None) if dates.dt.tz is not None else dates).astype("datetime64[ns]")
    numbers = naive.to_numpy().view("int64")
    return pd.Series(np.where(naive.isna(), np.nan, numbers.astype(float))) if naive.isna().any() else pd.Series(numbers)


def dataset(when, seed, name):
    # The builder guesses the kinds, as a user's frame gets them.
    rng = np.random.default_rng(seed + 100)
    # An object Series stays one (pandas would read an array of Python date-times as datetime64).
    frame = pd.DataFrame({"when": when if is_text(when) or when.dt.tz is not None else when.to_numpy(),
                          "x": rng.normal(0, 1, ROWS),
                          "y": rng.integers(0, 2, ROWS)})
    return SimpleDatasetBuilder.dataset(features=frame, label="y", name=name)


def snapshots(base_dates, comparison_dates):
    dated = DriftSnapshot(dataset(base_dates, 1, "reference"), dataset(comparison_dates, 2, "current"))
    numeric = DriftSnapshot(dataset_numbers(nanoseconds(base_dates), 1, "reference"),
                            dataset_numbers(nanoseconds(comparison_dates), 2, "current"))
    return dated, numeric


def dataset_numbers(numbers, seed, name):
    rng = np.random.default_rng(seed + 100)
    frame = pd.DataFrame({"when": numbers, "x": rng.normal(0, 1, ROWS), "y": rng.integers(0, 2, ROWS)})
    return SimpleDatasetBuilder.dataset(features=frame, label="y", name=name)


def values_of(snapshot, measures=DRIFT_MEASURES, **further):
    computed = module.calculate_drift_measures(snapshot=snapshot, features=["when"], drift_functions=measures,
                                               log=logging.getLogger("drift-dates"), **further)
    return {name: record.value for name, record in computed["when"].items()}


def equal(a, b):
    return a.keys() == b.keys() and all(a[k] == b[k] or (math.isnan(a[k]) and math.isnan(b[k])) for k in a)


def flagged_measures(snapshot):
    result = DriftMetricScan.execute(snapshot=snapshot)
    return sorted(issue.measure.__name__ for issue in result.issues if issue.feature == "when")


# Each case's columns are drawn by the test that runs it, not at every worker's collection.
CASES = [
    ("same distribution", lambda: days(3), lambda: days(4), False),
    ("shifted by 90 days", lambda: days(3), lambda: days(4, shift_days=90), True),
    ("NaT cells, same distribution", lambda: days(3, missing=0.1), lambda: days(4, missing=0.1), False),
    ("NaT cells, shifted", lambda: days(3, missing=0.1), lambda: days(4, shift_days=90, missing=0.1), True),
    ("time-zone aware, same distribution", lambda: days(3, tz="Europe/Paris"),
     lambda: days(4, tz="Europe/Paris"), False),
    ("time-zone aware, shifted", lambda: days(3, tz="Europe/Paris"),
     lambda: days(4, shift_days=90, tz="Europe/Paris"), True),
    ("the same column in both", lambda: days(3), lambda: days(3), False),
    ("Python dates, same distribution", lambda: python_dates(days(3)), lambda: python_dates(days(4)), False),
    ("Python dates, shifted by 90 days", lambda: python_dates(days(3)),
     lambda: python_dates(days(4, shift_days=90)), True),
    ("Python date-times with None cells, shifted", lambda: python_dates(days(3, missing=0.1), times=True),
     lambda: python_dates(days(4, shift_days=90, missing=0.1), times=True), True),
    ("Python dates beside datetime64", lambda: python_dates(days(3)), lambda: days(4, shift_days=90), True),
]


@pytest.mark.parametrize("base_dates, comparison_dates, drifted", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_a_date_column_drifts_as_its_nanoseconds_do(base_dates, comparison_dates, drifted):
    base_dates, comparison_dates = base_dates(), comparison_dates()
    dated, numeric = snapshots(base_dates, comparison_dates)
    # The unnamed date column is a date feature, never a category; the drift measures bin it.
    assert "when" in dated.dataset.date_feature_names and "when" not in dated.dataset.categorical_features
    assert dated.dataset.feature("when").dtype == base_dates.dtype
    by_dates = values_of(dated)
    assert list(by_dates) == ["psi", "jensen_shannon", "kolmogorov_smirnov"]
    assert equal(by_dates, values_of(numeric))
    # The column-by-column loop (a further keyword argument) hands the measures the same numbers.
    assert equal(values_of(dated, unused_option=1), by_dates)

    flagged = flagged_measures(dated)
    assert bool(flagged) == drifted
    assert flagged == flagged_measures(numeric)
    if drifted:
        assert flagged == ["jensen_shannon", "kolmogorov_smirnov", "psi"]
    if base_dates is comparison_dates or base_dates.equals(comparison_dates):
        assert by_dates["psi"] == 0.0 and by_dates["kolmogorov_smirnov"] == 1.0


@pytest.mark.parametrize("held_as", [lambda dates: dates, python_dates], ids=["datetime64", "Python dates"])
def test_concept_drift_bins_a_date_feature_as_its_nanoseconds(held_as):
    base_dates, comparison_dates = held_as(days(5, missing=0.05)), held_as(days(6, shift_days=30, missing=0.05))
    dated, numeric = snapshots(base_dates, comparison_dates)
    by_dates = calculate_conditional_probs(dated.dataset, dated.comparison_dataset)["when"]
    by_numbers = calculate_conditional_probs(numeric.dataset, numeric.comparison_dataset)["when"]
    # Quantile bins (a handful of columns), not one column per day.
    assert by_dates[0].shape == by_numbers[0].shape and by_dates[0].shape[1] < 20
    for dates_matrix, numbers_matrix in zip(by_dates, by_numbers):
        np.testing.assert_array_equal(dates_matrix, numbers_matrix)


@pytest.mark.parametrize("base_dates, comparison_dates, drifted", [CASES[1][1:], CASES[4][1:]],
                         ids=[CASES[1][0], CASES[4][0]])
def test_the_feature_drift_pipeline_measures_a_date_feature_as_its_nanoseconds(base_dates, comparison_dates, drifted):
    from pellar_navlet.core.pipelines import IdentifyFeatureDriftPipeline

    def run(snapshot):
        pipe = IdentifyFeatureDriftPipeline(datasets=(snapshot.dataset, snapshot.comparison_dataset))
        pipe.run()
        return sorted(issue.measure.__name__ for issue in pipe.get_issues_output() if issue.feature == "when")

    dated, numeric = snapshots(base_dates(), comparison_dates())
    flagged = run(dated)
    assert flagged == run(numeric)
    assert bool(flagged) == drifted


def zoned(dates):
    zone = datetime.timezone(datetime.timedelta(hours=2))
    return pd.Series([day.replace(tzinfo=zone) for day in python_dates(dates, times=True)], dtype=object)


@pytest.mark.parametrize(
    "make",
    [
        lambda dates: pd.Series([*python_dates(dates)[:-1], "unknown"], dtype=object),  # one text among the dates
        lambda dates: zoned(dates),  # time-zone aware Python date-times
        lambda dates: pd.Series([*python_dates(dates)[:-1], datetime.date(1500, 1, 1)], dtype=object),  # before 1677
        lambda dates: pd.Series([None] * len(dates), dtype=object),  # nothing but missing cells
    ],
    ids=["a text among them", "time-zone aware", "out of datetime64's years", "all missing"],
)
def test_other_object_columns_stay_categories(make):
    base, comparison = make(days(3)), make(days(4, shift_days=90))
    snapshot = DriftSnapshot(dataset(base, 1, "reference"), dataset(comparison, 2, "current"))
    shares = [measure for measure in DRIFT_MEASURES if measure.__name__ != "kolmogorov_smirnov"]
    # One share per distinct value: the same values as the column's texts give.
    texts = DriftSnapshot(dataset(base.map(str), 1, "reference"), dataset(comparison.map(str), 2, "current"))
    assert snapshot.dataset.feature("when").dtype == object or base.isna().all()
    assert equal(values_of(snapshot, shares), values_of(texts, shares))
