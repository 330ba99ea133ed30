"""The decorators for users' metrics: the deprecation warning at the caller's line, and the keyword maps, which
move one standard named argument to the metric's own parameter and drop the names it does not declare."""

import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import accuracy_score

from pellar_navlet.core.metrics.accuracy import metrics as accuracy
from pellar_navlet.core.metrics.custom_metrics import (
    actual_values,
    custom_metric,
    data_values,
    keyword_map_decorator_factory,
    negative_outcome,
    positive_outcome,
    prediction_values,
    privileged_class,
    protected_values,
    unprivileged_class,
)

STANDARD = dict(
    data="D", pred="P", label="L", positive_outcome_label=1, negative_outcome_label=0, protected="G",
    privileged=["a"], unprivileged=["b"],
)


def test_custom_metric_warns_at_the_line_that_applies_it_and_returns_the_function():
    def metric(pred, label):
        return 1.0

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = inspect.currentframe().f_lineno + 1
        first = custom_metric(metric)
        second = custom_metric(metric)
    assert first is metric and second is metric
    assert [(w.category, str(w.message)) for w in caught] == [(DeprecationWarning, "This function is deprecated.")] * 2
    assert caught[0].filename == __file__ and caught[0].lineno == line


def test_a_metric_of_its_own_names_receives_pred_and_label_and_nothing_else():
    received = []

    @prediction_values("y_pred")
    @actual_values("y_true")
    def agreement(y_pred, y_true):
        received.append((y_pred, y_true))
        return 0.5

    assert agreement(**STANDARD) == 0.5
    assert received == [("P", "L")]
    assert agreement.__name__ == "agreement"


@pytest.mark.parametrize(
    "decorator, standard",
    [
        (prediction_values, "pred"), (actual_values, "label"), (protected_values, "protected"), (data_values, "data"),
        (positive_outcome, "positive_outcome_label"), (negative_outcome, "negative_outcome_label"),
        (privileged_class, "privileged"), (unprivileged_class, "unprivileged"),
    ],
)
def test_each_ready_made_decorator_moves_its_standard_name(decorator, standard):
    def own(mine, other=None):
        return mine, other

    parameter = "target_keyword" if decorator is prediction_values else "akeyword"
    assert decorator(**{parameter: "mine"})(own)(**STANDARD) == (STANDARD[standard], None)


def python_keyword_map(target_keyword, src_keyword, f, args, kwargs):
    """The straightforward Python form of a keyword-map call."""
    kwargs = dict(kwargs)
    if src_keyword in kwargs:
        kwargs[target_keyword] = kwargs.pop(src_keyword)
    parameters = inspect.signature(f, follow_wrapped=False).parameters.values()
    if not any(p.kind is p.VAR_KEYWORD for p in parameters):
        names = {p.name for p in parameters if p.kind is p.POSITIONAL_OR_KEYWORD}
        kwargs = {k: v for k, v in kwargs.items() if k in names}
    return f(*args, **kwargs)


def plain(y, z=0, *, only=None):
    return ("plain", y, z, only)


def open_names(y=None, **rest):
    return ("open", y, sorted(rest))


def declares_both(pred=None, y=None):
    return ("both", pred, y)


@pytest.mark.parametrize("f", [plain, open_names, declares_both])
@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {"pred": 1, "label": 2}),
        ((), {"pred": 1, "y": 9}),  # both names: the target gets the standard name's value
        ((), {"y": 3, "only": 4}),  # the standard name absent: nothing moved, undeclared names dropped
        ((5,), {"z": 6, "extra": 7}),
    ],
)
def test_calls_agree_with_the_straightforward_python_form(f, args, kwargs):
    wrapped = keyword_map_decorator_factory("y", "pred")(f)
    assert wrapped(*args, **kwargs) == python_keyword_map("y", "pred", f, args, kwargs)


def test_a_positional_value_and_the_standard_name_together_fail_in_the_metric():
    with pytest.raises(TypeError):
        keyword_map_decorator_factory("y", "pred")(plain)(1, pred=2)


def test_the_wrapper_shows_an_open_signature_and_hides_the_function_it_wraps():
    wrapped = prediction_values("y")(plain)
    assert str(inspect.signature(wrapped)) == "(*args, **kwargs)"
    assert not hasattr(wrapped, "__wrapped__")
    assert wrapped.__doc__ == plain.__doc__ and wrapped.__qualname__ == plain.__qualname__


def test_over_a_record_wrapper_nothing_is_removed():
    seen = []

    def metric(**kwargs):
        seen.append(sorted(kwargs))
        return 1.0

    declared = accuracy.accuracy_metric(metric)
    prediction_values("y")(declared)(pred=1, other=2)
    assert seen == [["other", "y"]]


def test_a_wrapped_user_metric_runs_in_the_accuracy_familys_call_form():
    @accuracy.accuracy_metric
    @prediction_values("predicted")
    @actual_values("truth")
    def share_right(predicted, truth):
        return float(np.mean(np.asarray(predicted) == np.asarray(truth)))

    frame = pd.DataFrame({"p": [1, 0, 1, 1], "y": [1, 1, 1, 0], "g": ["a", "b", "a", "b"]})
    record = share_right(
        data=frame, pred=frame["p"], label=frame["y"], positive_outcome_label=1, negative_outcome_label=0,
        protected="g", privileged=["a"], unprivileged=["b"],
    )
    assert record == accuracy.AccuracyMetric("share_right", accuracy_score(frame["y"], frame["p"]))
    assert share_right in accuracy.ACCURACY_METRICS_REGISTRY
