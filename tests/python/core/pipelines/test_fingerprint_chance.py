"""Fingerprint checks keep their margin and fail only where chance does not explain the
difference: two random halves of a real table (Fair's affairs survey, which statsmodels ships)
pass every check, while a shifted mean, emptied cells, a planted
extreme and dropped rows still fail."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.pipelines.fingerprint import ValidationType, compare_datasets


@pytest.fixture(scope="module")
def table():
    # statsmodels is imported by the tests that read its table, not by every worker's collection.
    datasets = pytest.importorskip("statsmodels.api").datasets
    frame = datasets.fair.load_pandas().data
    frame["occupation"] = frame.occupation.astype(int).map(
        dict(enumerate(["student", "farming", "white collar", "teacher", "managerial", "professional"], 1)))
    return frame


def halves(frame, seed):
    chosen = np.random.default_rng(seed).random(len(frame)) < 0.5
    return frame[chosen].reset_index(drop=True), frame[~chosen].reset_index(drop=True)


@pytest.mark.parametrize("seed", range(8))
def test_two_random_halves_are_replicas_that_pass_every_check(table, seed):
    first, second = halves(table, seed)
    result = compare_datasets(first, second, 0.99)
    failed = [(r.feature, r.metric, r.metric_value, r.metric_value_other) for r in result.results if not r.passed]
    assert failed == [], failed
    # Halves drawn row by row differ in their row counts by chance (here by up to 3%): every
    # draw is a replica, compared by every statistic.
    assert result.type == ValidationType.REPLICA
    assert result.total == 8 * 9 + 3


def test_two_halves_of_equal_rows_are_replicas_that_pass_every_check(table):
    for seed in range(4):
        order = np.random.default_rng(seed).permutation(len(table))
        first, second = table.iloc[order[::2]], table.iloc[order[1::2]]
        result = compare_datasets(first.reset_index(drop=True), second.reset_index(drop=True), 0.99)
        assert result.type == ValidationType.REPLICA and result.failed == 0 and result.total == 8 * 9 + 3


def test_a_third_of_the_rows_is_no_replica(table):
    first, _ = halves(table, 0)
    third = first.iloc[: len(first) // 3].reset_index(drop=True)
    assert compare_datasets(first, third, 0.99).type in (ValidationType.SAMPLE, ValidationType.PIVOT)


def failures(first, second):
    return {(r.feature, r.metric) for r in compare_datasets(first, second, 0.99).results if not r.passed}


def test_what_chance_does_not_explain_still_fails(table):
    first, second = halves(table, 0)
    shifted = second.assign(age=second.age + 0.2 * table.age.std())
    assert ("age", "mean") in failures(first, shifted) and ("age", "median") in failures(first, shifted)
    emptied = second.assign(educ=second.educ.mask(np.random.default_rng(1).random(len(second)) < 0.05))
    assert ("educ", "missing") in failures(first, emptied)
    beyond = second.copy()
    beyond.loc[:29, "yrs_married"] = beyond.yrs_married.max() + 1.0
    assert ("yrs_married", "max") in failures(first, beyond)
    doubled = second.assign(affairs=second.affairs * 2)
    assert {("affairs", "sum"), ("affairs", "mean"), ("affairs", "std")} <= failures(first, doubled)


def test_margins_still_fail_what_they_exclude_when_the_tables_are_the_whole_rows(table):
    # The same rows, one column 5% higher: the difference of the means is far beyond the
    # sampling error of two random samples of 6,366 rows.
    result = compare_datasets(table, table.assign(rate_marriage=table.rate_marriage * 1.05), 0.99)
    assert {(r.feature, r.metric) for r in result.results if not r.passed} >= {("rate_marriage", "mean"),
                                                                                 ("rate_marriage", "sum")}


def survey_with_flags_and_days(table):
    """The survey with a truth column (religious above "not") and a date of interview written as
    text, as a CSV file gives them: both are read into the halves' chance rule too."""
    days = pd.Timestamp("2020-01-01") + pd.to_timedelta(np.random.default_rng(3).integers(0, 1500, len(table)), "D")
    return table.assign(religious_flag=table.religious > 1, interviewed=days.strftime("%Y-%m-%d"))


@pytest.mark.parametrize("truth", ["bool", "boolean", "bool[pyarrow]"])
@pytest.mark.parametrize("seed", range(4))
def test_truth_values_and_dates_as_text_of_two_random_halves_pass(table, truth, seed):
    first, second = (half.astype({"religious_flag": truth}) for half in halves(survey_with_flags_and_days(table), seed))
    assert failures(first, second) == set()


@pytest.mark.parametrize("seed", [0, 6, 7])
def test_the_spread_of_dates_of_two_random_halves_passes_and_a_narrowed_one_fails(seed):
    # Days drawn over 1000 days, 2000 rows a side: the standard deviations of two samples
    # differ by about 1.4% by chance (by 1.7 to 2.9% at these seeds), beyond the 1% margin;
    # half the span is far beyond.
    def days(draw, span=1000):
        rng = np.random.default_rng(draw)
        return pd.DataFrame({"day": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, span, 2000), "D"),
                             "score": rng.normal(0.0, 1.0, 2000)})

    assert failures(days(2 * seed), days(2 * seed + 1)) == set()
    assert ("day", "std") in failures(days(2 * seed), days(2 * seed + 1, span=500))


@pytest.mark.parametrize("truth", ["bool", "boolean", "bool[pyarrow]"])
def test_a_changed_share_of_truth_values_and_fewer_days_still_fail(table, truth):
    first, second = halves(survey_with_flags_and_days(table), 0)
    flipped = second.religious_flag | (np.random.default_rng(2).random(len(second)) < 0.3)
    changed = second.assign(religious_flag=flipped, interviewed=second.interviewed.str[:8] + "01")
    found = failures(first.astype({"religious_flag": truth}), changed.astype({"religious_flag": truth}))
    assert {("religious_flag", "mean"), ("interviewed", "unique")} <= found
