"""Group differences against fairlearn's MetricFrame, and the changed-prediction counts against confusion_matrix."""

import math

import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import MetricFrame
from sklearn.metrics import confusion_matrix

from pellar_navlet.core import calculation_handlers
from pellar_navlet.core.metrics.accuracy import accuracy, true_neg_rate, true_pos_rate
from pellar_navlet.core.metrics.bias import demographic_parity, individual_fairness, individual_fairness_cf
from pellar_navlet.core.metrics.metrics import metric_diff, metric_protected, predictions_changed


def by_group(metric, pred, label, protected, privileged, unprivileged):
    protected = pd.Series(np.asarray(protected, dtype=object))
    present = protected.notna()
    groups = np.where(present & protected.isin(np.atleast_1d(privileged)), "privileged",
                      np.where(present & protected.isin(np.atleast_1d(unprivileged)), "unprivileged", "other"))
    frame = MetricFrame(
        metrics=lambda y_true, y_pred: metric(pred=np.asarray(y_pred), label=np.asarray(y_true),
                                              positive_outcome_label=1, negative_outcome_label=0).value,
        y_true=np.asarray(label), y_pred=np.asarray(pred), sensitive_features=groups)
    return frame.by_group


@pytest.fixture
def loans():
    rng = np.random.default_rng(7)
    rows = 500
    return pd.DataFrame({
        "label": rng.integers(0, 2, rows),
        "pred": rng.integers(0, 2, rows),
        "sex": rng.choice(["f", "m", "x"], rows),
        "age": rng.integers(18, 80, rows),
        # pandas' nullable dtypes with gaps: a missing cell is in neither group
        "city": pd.array(np.where(rng.random(rows) < 0.1, None, rng.choice(["lyon", "nice"], rows)), dtype="string"),
        "member": pd.array(np.where(rng.random(rows) < 0.1, None, rng.random(rows) < 0.5), dtype="boolean"),
    }, index=rng.permutation(rows))


@pytest.mark.parametrize("metric", [accuracy, true_pos_rate, true_neg_rate, demographic_parity])
@pytest.mark.parametrize("column, privileged, unprivileged",
                         [("sex", "m", "f"), ("sex", ["m", "x"], ["f"]), ("age", [18, 19, 20], 50),
                          ("city", ["nice"], ["lyon"]), ("member", [True], [False])])
def test_group_values_and_their_difference_agree_with_fairlearn(loans, metric, column, privileged, unprivileged):
    reference = by_group(metric, loans.pred, loans.label, loans[column], privileged, unprivileged)
    arguments = dict(pred=loans.pred, label=loans.label, protected=loans[column], privileged=privileged,
                     unprivileged=unprivileged, positive_outcome_label=1, negative_outcome_label=0)
    name = metric.__name__
    protected = metric_protected(metric, **arguments)
    assert list(protected) == [name]
    tag, priv, tag2, unpriv = protected[name]
    assert (tag, tag2) == ("privileged", "unprivileged")
    assert (priv, unpriv) == pytest.approx((reference["privileged"], reference["unprivileged"]))
    difference = metric_diff(metric=metric, **arguments)
    assert difference[name] == pytest.approx(reference["privileged"] - reference["unprivileged"])


def test_the_difference_is_plain_and_a_zero_unprivileged_value_is_no_unknown():
    def fixed(pred, **kwargs):
        return {"p": 0.8, "u": 0.6, "z": 0.0, "h": 0.5}[pred[0]]

    fixed.__name__ = "fixed"
    record = type("R", (), {})

    def metric(pred, **kwargs):
        result = record()
        result.value = fixed(pred)
        return result

    metric.__name__ = "fixed"
    protected = np.array([1, 2])
    assert metric_diff(metric, pred=np.array(["p", "u"]), label=np.array([0, 0]), protected=protected,
                       privileged=1, unprivileged=2)["fixed"] == pytest.approx(0.2)
    assert metric_diff(metric, pred=np.array(["u", "p"]), label=np.array([0, 0]), protected=protected,
                       privileged=1, unprivileged=2)["fixed"] == pytest.approx(-0.2)
    assert metric_diff(metric, pred=np.array(["h", "z"]), label=np.array([0, 0]), protected=protected,
                       privileged=1, unprivileged=2) == {"fixed": 0.5}
    assert metric_protected(metric, pred=np.array(["h", "z"]), label=np.array([0, 0]), protected=protected,
                            privileged=1, unprivileged=2) == {"fixed": ("privileged", 0.5, "unprivileged", 0.0)}


def test_an_empty_group_gives_the_metrics_value_for_no_rows():
    value = metric_diff(accuracy, pred=np.array([1, 0]), label=np.array([1, 1]), protected=np.array([1, 1]),
                        privileged=1, unprivileged=2)["accuracy"]
    assert math.isnan(value)


def test_the_counterfactual_metric_is_never_called():
    assert math.isnan(metric_diff(individual_fairness_cf, pred=[1], label=[1])["individual_fairness_cf"])
    (tag, priv, tag2, unpriv), = metric_protected(individual_fairness_cf).values()
    assert (tag, tag2) == ("privileged", "unprivileged") and math.isnan(priv) and math.isnan(unpriv)


def test_the_metric_receives_only_its_groups_rows_and_the_outcome_labels():
    calls = []

    class Record:
        value = 1.0

    def spy(**kwargs):
        calls.append(kwargs)
        return Record()

    data = pd.DataFrame({"a": [1, 2, 3]})
    metric_diff(spy, pred=pd.Series([1, 0, 1]), label=[1, 1, 0], protected=["a", "b", "a"], data=data,
                privileged="a", unprivileged="b", positive_outcome_label=1, negative_outcome_label=0, extra=1)
    assert sorted(calls[0]) == ["data", "label", "negative_outcome_label", "positive_outcome_label", "pred"]
    assert calls[0]["data"]["a"].tolist() == [1, 3] and calls[1]["pred"].tolist() == [0]
    metric_diff(spy, pred=[1], label=[1], protected=[1], privileged=1, unprivileged=2)
    assert "data" not in calls[2]


def test_a_set_of_group_values_is_one_object_as_for_numpy_isin():
    value = metric_protected(accuracy, pred=[1, 1], label=[1, 1], protected=[1, 2], privileged={1}, unprivileged=[2])
    assert math.isnan(value["accuracy"][1]) and value["accuracy"][3] == 1.0


def test_individual_fairness_is_computed_within_each_group():
    rng = np.random.default_rng(1)
    data = rng.normal(size=(60, 2))
    pred = rng.integers(0, 2, 60)
    protected = np.repeat([0, 1], 30)
    result = metric_diff(individual_fairness, pred=pred, label=pred, data=data, protected=protected,
                         privileged=0, unprivileged=1)["individual_fairness"]
    own = [individual_fairness(data=data[protected == g], pred=pred[protected == g]).value for g in (0, 1)]
    assert result == pytest.approx(own[0] - own[1])


def test_a_metric_diff_handler_of_the_data_type_takes_the_whole_call():
    class Table(pd.DataFrame):
        pass

    seen = {}

    def handler(*args, **kwargs):
        seen.update(kwargs, args=args)
        return 0.0

    calculation_handlers.proxy_calculation_for_type("metric_diff", Table)(handler)
    try:
        result = metric_diff(accuracy, None, None, None, Table({"a": [1]}), None, None, None, None, "extra", flag=1)
    finally:
        del calculation_handlers.GENERIC_CALCULATION_HANDLERS["metric_diff"][Table]
    assert result == {"accuracy": 0.0}
    assert seen["args"] == ("extra",) and seen["flag"] == 1 and seen["metric"] is accuracy


def test_a_call_without_a_metric_fails_on_its_name():
    with pytest.raises(AttributeError, match="^A group comparison measures a metric function, .*; got None.$"):
        metric_diff(pred=[1], label=[1], protected=[1])


@pytest.mark.parametrize(
    "predi, predf, counts",
    [
        ([1, 1, 0, 0, 2], [0, 1, 1, 1, 2], (1, 2, 3, 1, -1)),
        ([1, 0, 1], [1, 0, 1], (0, 0, 0, 0, 0)),
        (["y", "n", "n"], ["n", "y", "m"], (1, 1, 2, 0, -1)),
        ([], [], (0, 0, 0, 0, 0)),
    ],
)
def test_predictions_changed_counts_the_moves_between_the_outcomes(predi, predf, counts):
    positive, negative = (1, 0) if not predi or isinstance(predi[0], int) else ("y", "n")
    result = predictions_changed(np.array(predi), np.array(predf), positive, negative)
    assert tuple(result.values()) == counts
    assert list(result) == ["pos_outcome_changed", "neg_outcome_changed", "all_outcome_changed",
                            "count_all_pos_changed", "count_all_neg_changed"]
    if predi:
        matrix = confusion_matrix(predi, predf, labels=[positive, negative])
        assert (matrix[0, 1], matrix[1, 0]) == counts[:2]


@pytest.mark.parametrize("compare", [metric_diff, metric_protected])
@pytest.mark.parametrize("metric, protected, error, message", [
    (accuracy, ["m"], ValueError,
     "The protected values and the predictions are read row by row together, but they hold 1 and 3 rows."),
    (accuracy, pd.Series(["m", "f", "m", "f"], dtype="string"), ValueError,
     "The protected values and the predictions are read row by row together, but they hold 4 and 3 rows."),
    ("accuracy", ["m", "f", "m"], AttributeError,
     "A group comparison measures a metric function, such as accuracy of pellar_navlet.core.metrics.accuracy or "
     "demographic_parity of pellar_navlet.core.metrics.bias; got 'accuracy'."),
])
def test_a_group_comparison_refuses_what_it_cannot_read_with_a_sentence(compare, metric, protected, error, message):
    with pytest.raises(error) as refused:
        compare(metric, pred=np.array([1, 0, 1]), label=np.array([1, 0, 0]), protected=np.asarray(protected, dtype=object)
                if isinstance(protected, list) else protected, privileged=["m"], unprivileged=["f"],
                positive_outcome_label=1, negative_outcome_label=0)
    assert str(refused.value) == message
