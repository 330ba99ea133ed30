"""Bias parameters."""

import pytest

from pellar_navlet.core.biasparams import BiasParams


def test_records_hold_their_five_fields_compare_by_value_and_are_unhashable():
    record = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1, negative_outcome_label=0)
    assert record == BiasParams("sex", "M", "F", 1, 0)
    assert BiasParams(None, None, None, None, None).protected is None
    with pytest.raises(TypeError):
        hash(record)
    record.privileged = ["M", "X"]
    assert record.privileged == ["M", "X"]


@pytest.mark.parametrize("arguments", [{"protected": "a"}, {"protected": "a", "privileged": 1, "unprivileged": 0,
                                                             "positive_outcome_label": 1, "negative_outcome_label": 0,
                                                             "other": 2}])
def test_missing_or_unknown_fields_are_refused(arguments):
    with pytest.raises(TypeError):
        BiasParams(**arguments)


@pytest.mark.parametrize("arguments, named", [
    ((), "protected=, privileged=, unprivileged=, positive_outcome_label= and negative_outcome_label="),
    (("sex",), "privileged=, unprivileged=, positive_outcome_label= and negative_outcome_label="),
    (("sex", "M", "F", 1), "negative_outcome_label="),
])
def test_left_out_fields_are_named_with_the_call_to_make(arguments, named):
    with pytest.raises(TypeError) as refused:
        BiasParams(*arguments)
    assert str(refused.value) == (
        f"BiasParams() is missing {named}: give every field, by position or by name: BiasParams(protected=..., "
        "privileged=..., unprivileged=..., positive_outcome_label=..., negative_outcome_label=...).")
