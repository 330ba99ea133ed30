"""The accuracy metrics against scikit-learn's accuracy_score and recall_score."""

import math

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import accuracy_score, recall_score

from pellar_navlet.core.metrics.accuracy import accuracy, true_neg_rate, true_pos_rate

CASES = [
    ([1, 1, 1, 0], [1, 1, 0, 0], 1, 0),
    ([0, 0, 0, 0], [0, 0, 0, 0], 1, 0),  # constant, no positives
    ([1.0, 0.0, 1.0], [1, 0, 0], 1, 0),  # 1 equals 1.0
    (["yes", "no", "yes", "no"], ["yes", "yes", "no", "no"], "yes", "no"),
    ([True, False, True], [True, True, False], True, False),
    ([2**62 + 1, -(2**62), 1, 2**62], [2**62, 2**62, 1, 2**62], 2**62, -(2**62)),  # beyond 2^53
    ([7], [7], 7, 0),  # one value
    ([2, 1, 0, 2, 1], [2, 2, 0, 1, 1], 2, 0),  # a third class
]


def reference_rate(pred, label, outcome):
    if not any(value == outcome for value in label):
        return math.nan
    return recall_score(label, pred, labels=[outcome], average=None, zero_division=np.nan)[0]


@pytest.mark.parametrize("pred, label, positive, negative", CASES)
def test_values_agree_with_scikit_learn(pred, label, positive, negative):
    assert accuracy(pred=pred, label=label).value == pytest.approx(accuracy_score(label, pred))
    tpr = true_pos_rate(pred=pred, label=label, positive_outcome_label=positive).value
    tnr = true_neg_rate(pred=pred, label=label, negative_outcome_label=negative).value
    np.testing.assert_allclose([tpr, tnr], [reference_rate(pred, label, positive),
                                            reference_rate(pred, label, negative)], equal_nan=True)


def test_the_worked_example():
    pred, label = [1, 1, 1, 0], [1, 1, 0, 0]
    assert accuracy(pred=pred, label=label).value == 0.75
    assert true_pos_rate(pred=pred, label=label, positive_outcome_label=1).value == 1.0
    assert true_neg_rate(pred=pred, label=label, negative_outcome_label=0).value == 0.5


@pytest.mark.parametrize("metric", [accuracy, true_pos_rate, true_neg_rate])
def test_empty_columns_give_nan(metric):
    record = metric(pred=np.array([]), label=np.array([]), positive_outcome_label=1, negative_outcome_label=0)
    assert math.isnan(record.value)


def test_a_missing_outcome_label_counts_only_none_labels_as_positive():
    assert math.isnan(true_pos_rate(pred=[1, 0], label=[1, 0]).value)
    assert true_pos_rate(pred=[None, 1], label=[None, None]).value == 0.5


def test_nan_equals_nothing_not_even_itself():
    pred = np.array([np.nan, 1.0, 2.0])
    label = np.array([np.nan, 1.0, np.nan])
    assert accuracy(pred=pred, label=label).value == pytest.approx(1 / 3)
    assert math.isnan(true_pos_rate(pred=pred, label=label, positive_outcome_label=np.nan).value)
    objects = pd.Series([float("nan"), "a"], dtype=object)
    assert accuracy(pred=objects, label=objects).value == 0.5


def test_series_are_paired_by_position_whatever_their_indexes():
    pred = pd.Series([1, 0, 1], index=[10, 11, 12])
    label = pd.Series([1, 0, 1], index=[2, 1, 0])
    assert accuracy(pred=pred, label=label).value == 1.0


def test_the_other_named_arguments_change_nothing():
    pred, label = np.array([1, 0, 1]), np.array([1, 1, 1])
    plain = true_pos_rate(pred=pred, label=label, positive_outcome_label=1)
    noisy = true_pos_rate(pred=pred, label=label, positive_outcome_label=1, negative_outcome_label=1,
                          protected=[0, 0, 1], privileged=0, unprivileged=1, data=None)
    assert plain == noisy
    assert plain.name == "true_pos_rate"


def test_text_predictions_against_numeric_labels_never_match():
    assert accuracy(pred=["1", "0"], label=[1, 0]).value == 0.0
    assert math.isnan(true_pos_rate(pred=[1, 0], label=[1, 0], positive_outcome_label="1").value)


def test_a_million_rows_agree_with_scikit_learn():
    rng = np.random.default_rng(3)
    label = rng.integers(0, 2, 1_000_000)
    pred = np.where(rng.random(1_000_000) < 0.8, label, 1 - label)
    assert accuracy(pred=pred, label=label).value == pytest.approx(accuracy_score(label, pred), abs=1e-15)
    assert true_pos_rate(pred=pred, label=label, positive_outcome_label=1).value == pytest.approx(
        recall_score(label, pred), abs=1e-15)
