"""The metric family pattern: registries, declaration, reset, exact-type handler dispatch and the wrappers."""

import dataclasses
import inspect
import math

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.core.metrics as front
from pellar_navlet.core.metrics.accuracy import metrics as accuracy
from pellar_navlet.core.metrics.bias import metrics as bias
from pellar_navlet.core.metrics.distribution_change import metrics as distribution_change
from pellar_navlet.core.metrics.encodings import metrics as encodings
from pellar_navlet.core.metrics.recommender import metrics as recommender
from pellar_navlet.core.metrics.timeseries import metrics as timeseries
from pellar_navlet.core.metrics.utils import _verify_kwargs_type, _verify_type, with_handler

# (module, registry, declaration, registration, reset, count key, built-ins in order)
FAMILIES = [
    (accuracy, "ACCURACY_METRICS_REGISTRY", "accuracy_metric", "register_accuracy_metric",
     "reset_accuracy_metric_registry", "ACCURACY_METRICS", ["accuracy", "true_pos_rate", "true_neg_rate"]),
    (bias, "BIAS_METRICS_REGISTRY", "bias_metric", "register_bias_metric", "reset_bias_metric_registry",
     "BIAS_METRICS", ["demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity",
                      "individual_fairness", "individual_fairness_cf"]),
    (distribution_change, "DISTRIBUTION_CHANGE_METRICS_REGISTRY", "distribution_change_metric",
     "register_distribution_change_metric", "reset_metric_registry", "DISTRIBUTION_CHANGE_METRICS",
     ["anderson_darling", "kolmogorov_smirnov"]),
    (encodings, "ENCODING_METRICS_REGISTRY", "encoding_metric", "register_encoding_metric", "reset_metric_registry",
     "ENCODING_METRICS", ["encoding_drift", "hypercube_iou"]),
    (recommender, "RECOMMENDER_METRICS_REGISTRY", "recommender_metric", "register_recommender_metric",
     "reset_recommender_metric_registry", "RECOMMENDER_METRICS",
     ["precision", "recall_score", "f1_score", "map_at_k", "mar_at_k", "ndcg", "mae", "rmse", "coverage",
      "personalisation", "intra_list_similarity", "concept_drift", "prediction_drift", "reconstruction_loss"]),
]
# The time-series family's reset empties its registry, built-ins included: its own tests cover it.
FAMILY_IDS = ["accuracy", "bias", "distribution_change", "encodings", "recommender"]


@pytest.fixture(params=FAMILIES, ids=FAMILY_IDS)
def family(request):
    module, registry, declare, register, reset, key, builtins = request.param
    yield module, getattr(module, registry), getattr(module, declare), getattr(module, register), \
        getattr(module, reset), key, builtins
    getattr(module, reset)()


def test_after_load_each_registry_holds_its_builtins_in_order_and_the_count_includes_them(family):
    module, registry, _, _, _, key, builtins = family
    assert [entry.__name__ for entry in registry] == builtins
    assert module.__final_metric_counts == {key: len(builtins)}


def test_declared_metrics_are_appended_and_reset_removes_them_last_first(family):
    _, registry, declare, _, reset, _, builtins = family

    def first(pred=None, **kwargs):
        """The first user metric."""
        return 0.5

    def second(**kwargs):
        return float("nan")

    wrapped = declare(first)
    declare(second)
    assert registry[-2] is wrapped
    assert [entry.__name__ for entry in registry][-2:] == ["first", "second"]
    assert wrapped.__doc__ == "The first user metric."
    assert wrapped.__wrapped__ is first
    record = wrapped(pred=[1])
    assert (record.name, record.value) == ("first", 0.5)
    registry.pop()
    reset()
    assert [entry.__name__ for entry in registry] == builtins
    reset()
    assert [entry.__name__ for entry in registry] == builtins


def test_registering_one_callable_twice_lists_it_once_and_declaring_twice_lists_two_wrappers(family):
    _, registry, declare, register, _, _, builtins = family

    def twice(**kwargs):
        return 1.0

    assert register(twice) is twice
    register(twice)
    one = declare(twice)
    other = declare(twice)
    assert one is not other
    assert [entry.__name__ for entry in registry][len(builtins):] == ["twice", "twice", "twice"]


def test_reset_after_entries_were_removed_below_the_count_changes_nothing():
    saved = list(accuracy.ACCURACY_METRICS_REGISTRY)
    try:
        del accuracy.ACCURACY_METRICS_REGISTRY[1:]
        accuracy.reset_accuracy_metric_registry()
        assert [entry.__name__ for entry in accuracy.ACCURACY_METRICS_REGISTRY] == ["accuracy"]
    finally:
        accuracy.ACCURACY_METRICS_REGISTRY[:] = saved


def test_records_keep_the_value_unconverted_are_frozen_equal_by_fields_and_hashable():
    record = distribution_change.DistributionChangeMetric("m", np.float64(0.5))
    assert type(record.value) is np.float64
    assert record == distribution_change.DistributionChangeMetric("m", 0.5)
    assert {record: 1}[distribution_change.DistributionChangeMetric("m", 0.5)] == 1
    assert [field.name for field in dataclasses.fields(accuracy.AccuracyMetric)] == ["name", "value"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        record.value = 1.0


def test_the_package_front_reexports_the_declarations_and_handler_registrations_of_five_families():
    assert front.accuracy_metric is accuracy.accuracy_metric
    assert front.proxy_bias_metric is bias.proxy_bias_metric
    assert front.encoding_metric is encodings.encoding_metric
    assert front.recommender_metric is recommender.recommender_metric
    assert front.proxy_timeseries_metric is timeseries.proxy_timeseries_metric


@pytest.mark.parametrize("family, stem", [
    (accuracy, "accuracy"), (bias, "bias"), (encodings, "encoding"), (recommender, "recommender"),
    (timeseries, "timeseries"),
])
def test_the_package_front_offers_both_the_declaration_and_the_handler_registration(family, stem):
    assert getattr(front, f"{stem}_metric") is getattr(family, f"{stem}_metric")
    assert getattr(front, f"proxy_{stem}_metric") is getattr(family, f"proxy_{stem}_metric")


class Frame(pd.DataFrame):
    """A frame class of a backend."""


class DerivedFrame(Frame):
    pass


def test_a_handler_serves_exactly_its_type_and_receives_every_argument_unchanged():
    seen = []

    def handler(*args, **kwargs):
        seen.append((args, kwargs))
        return 0.25

    assert accuracy.proxy_accuracy_metric(calculation_name="accuracy", atype=Frame)(handler) is handler
    assert accuracy.get_proxy_metric_handler("accuracy", Frame) is handler
    assert accuracy.get_proxy_metric_handler("accuracy", DerivedFrame) is None
    assert accuracy.get_proxy_metric_handler("true_pos_rate", Frame) is None
    frame = Frame({"a": [1]})
    record = accuracy.accuracy(data=frame, pred=[1, 0], label=[1, 1], protected=None, extra="kept")
    assert record == accuracy.AccuracyMetric("accuracy", 0.25)
    assert seen[0][1]["extra"] == "kept" and seen[0][1]["protected"] is None and seen[0][1]["data"] is frame
    computed = accuracy.accuracy(data=DerivedFrame({"a": [1]}), pred=[1, 0], label=[1, 1])
    assert computed.value == 0.5


@pytest.mark.parametrize(
    "args, kwargs, chosen",
    [
        ((), {"data": Frame(), "pred": np.array([1])}, "data"),
        ((), {"data": None, "pred": np.array([1])}, "pred"),
        ((np.array([1]),), {"label": [1]}, "positional"),
        ((None,), {}, "none"),
    ],
    ids=["data-first", "data-none-then-pred", "first-positional", "positional-none"],
)
def test_the_dispatch_type_is_the_first_named_argument_holding_a_value_else_the_first_positional(args, kwargs, chosen):
    types = []

    def lookup(name, atype):
        types.append((name, atype))
        return lambda *a, **k: 1.0

    @with_handler(lookup)
    def metric(*a, **k):
        raise AssertionError("the handler runs instead")

    assert metric(*args, **kwargs) == 1.0
    expected = {"data": Frame, "pred": np.ndarray, "positional": np.ndarray, "none": type(None)}[chosen]
    assert types == [("metric", expected)]


def test_no_dispatch_argument_and_no_positional_is_a_value_error_naming_the_argument_names():
    with pytest.raises(ValueError) as raised:
        accuracy.accuracy(label=[1], protected=[1])
    assert str(raised.value) == "None of the specified argument names ('data', 'pred') were found in kwargs."
    with pytest.raises(ValueError) as raised:
        distribution_change.kolmogorov_smirnov(comparison_dataset=[1.0])
    assert str(raised.value) == "None of the specified argument names ('dataset',) were found in kwargs."


def test_an_enforced_type_is_checked_only_without_a_handler_and_subclasses_pass():
    base = pd.DataFrame({"id": [1], "e": [[0.0, 1.0]]})
    with pytest.raises(TypeError) as raised:
        encodings.encoding_drift(base_embedding=[1], comparison_embedding=base, index_feature="id")
    assert str(raised.value) == f"Argument base_embedding must be of type {pd.DataFrame!r}."
    with pytest.raises(TypeError) as raised:
        encodings.encoding_drift([1], base, "id")
    assert str(raised.value) == f"First positional argument must be of type {pd.DataFrame!r}."
    derived = Frame({"id": [1], "e": [[0.0, 1.0]]})
    assert encodings.hypercube_iou(base_embedding=derived, comparison_embedding=base, index_feature="id").value == 1
    encodings.proxy_encoding_metric("encoding_drift", list)(lambda **kwargs: 7.0)
    assert encodings.encoding_drift(base_embedding=[1], comparison_embedding=base).value == 7.0


def test_verify_helpers_count_an_absent_argument_as_none():
    _verify_kwargs_type("x", {"x": True}, int)
    with pytest.raises(TypeError, match="^Argument x must be of type <class 'int'>.$"):
        _verify_kwargs_type("x", {}, int)
    with pytest.raises(TypeError, match="^First positional argument must be of type <class 'int'>.$"):
        _verify_type("1", int)


def test_a_fixed_metric_name_is_the_lookup_name_and_an_empty_one_falls_back_to_the_function_name():
    names = []

    def lookup(name, atype):
        names.append(name)

    def body(**kwargs):
        return 2.0

    assert with_handler(lookup, metric_name="fixed")(body)(pred=[1]) == 2.0
    assert with_handler(lookup, metric_name="")(body)(pred=[1]) == 2.0
    assert names == ["fixed", "body"]


def test_a_handler_registered_after_the_wrapper_was_made_is_used_on_the_next_call():
    assert bias.demographic_parity(pred=pd.Series([1, 0]), positive_outcome_label=1).value == 0.5
    bias.proxy_bias_metric("demographic_parity", pd.Series)(lambda **kwargs: np.float32(0.125))
    record = bias.demographic_parity(pred=pd.Series([1, 0]), positive_outcome_label=1)
    assert record.name == "demographic_parity" and record.value == np.float32(0.125)


def test_wrappers_carry_the_name_documentation_wrapped_function_and_an_explicit_signature():
    entry = accuracy.accuracy
    assert (entry.__name__, entry.__qualname__) == ("accuracy", "accuracy")
    assert "prediction equals the label" in entry.__doc__
    dispatch = entry.__wrapped__
    assert dispatch.__name__ == "accuracy"
    assert dispatch.__wrapped__.__name__ == "accuracy"
    signature = inspect.signature(entry)
    assert [p.kind for p in signature.parameters.values()] == [inspect.Parameter.VAR_POSITIONAL,
                                                               inspect.Parameter.VAR_KEYWORD]
    assert signature.return_annotation is accuracy.AccuracyMetric

    def body(pred, label=None):
        return 1.0

    assert str(inspect.signature(with_handler(lambda n, t: None)(body))) == "(pred, label=None)"


def test_a_new_user_registers_a_metric_and_a_handler_from_python_and_both_are_dispatched():
    @front.accuracy_metric
    @with_handler(accuracy.get_proxy_metric_handler)
    def false_positives(pred, label, **kwargs):
        """Predicted 1 where the label is 0."""
        return float(np.sum((np.asarray(pred) == 1) & (np.asarray(label) == 0)))

    @front.proxy_accuracy_metric("false_positives", Frame)
    def false_positives_of_frames(data=None, **kwargs):
        return -1.0

    results = {entry.__name__: entry(data=None, pred=np.array([1, 1, 0]), label=np.array([0, 1, 0])).value
               for entry in accuracy.ACCURACY_METRICS_REGISTRY}
    assert list(results) == ["accuracy", "true_pos_rate", "true_neg_rate", "false_positives"]
    assert (results["accuracy"], results["false_positives"]) == (2 / 3, 1.0)
    assert math.isnan(results["true_pos_rate"])  # no positive outcome label was given
    assert false_positives(data=Frame(), pred=[1], label=[0]) == accuracy.AccuracyMetric("false_positives", -1.0)
