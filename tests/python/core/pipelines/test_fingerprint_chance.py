"""Fingerprint checks keep their margin and fail only where chance does not explain the
difference: two random halves of a real table (Fair's affairs survey, which statsmodels ships)
pass every check, while a shifted mean, emptied cells, a planted
extreme and dropped rows still fail."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.pipelines.fingerprint import ValidationType, compare_datasets

datasets = pytest.importorskip("statsmodels.api").datasets


@pytest.fixture(scope="module")
def table():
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
