"""Bias parameters, and the calls the record classes refuse."""

import inspect

import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.issues import DataIssue, Issue
from pellar_navlet.core.scans import Segment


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


BIAS_FIELDS = ("BiasParams(protected=..., privileged=..., unprivileged=..., positive_outcome_label=..., "
               "negative_outcome_label=...)")
ISSUE_FIELDS = ("Issue(name=..., feature=..., segment=..., measure=..., measure_value=..., metric=..., "
                "metric_value=..., threshold=..., value=..., record=..., error_overview=..., impact_analysis=..., "
                "recommended_actions=..., potential_causes=...)")
DATA_ISSUE_FIELDS = "DataIssue(name=..., feature=..., value=..., segment=...)"


@pytest.mark.parametrize("make, said", [
    # One shared rule for every record class: an unknown name, a field given twice or too many
    # values by position, a required text field left out and a value of another kind.
    (lambda: BiasParams("sex", [0], [1], 1, 0, colour=2),
     f"BiasParams() has no field colour=; its fields are: {BIAS_FIELDS}."),
    (lambda: BiasParams("sex", [0], [1], 1, 0, colour=2, size=3),
     f"BiasParams() has no field colour= or size=; its fields are: {BIAS_FIELDS}."),
    (lambda: BiasParams("sex", [0], [1], 1, 0, protected="age"),
     f"BiasParams() was given protected= twice, by position and by name: {BIAS_FIELDS}."),
    (lambda: BiasParams("sex", [0], [1], 1, 0, 9),
     f"BiasParams() takes 5 fields and was given 6 by position: {BIAS_FIELDS}."),
    (lambda: Issue(), f"Issue() is missing name=, feature= and segment=: give every field, by position or by name: "
                      f"{ISSUE_FIELDS}."),
    (lambda: Issue(name="drift", feature="age"),
     f"Issue() is missing segment=: give every field, by position or by name: {ISSUE_FIELDS}."),
    (lambda: DataIssue(name="gap", feature="age", value=3),
     f"DataIssue() is missing segment=: give every field, by position or by name: {DATA_ISSUE_FIELDS}."),
    (lambda: DataIssue(name="gap", feature="age", value=3, segment="all", colour=1),
     f"DataIssue() has no field colour=; its fields are: {DATA_ISSUE_FIELDS}."),
    (lambda: DataIssue(name=5, feature="age", value=3, segment="all"),
     "DataIssue() cannot take 5 as name=: the field holds str."),
])
def test_a_call_a_record_class_does_not_take_is_refused_with_a_sentence_listing_its_fields(make, said):
    with pytest.raises(TypeError) as refused:
        make()
    assert str(refused.value) == said


def test_records_still_take_values_that_need_converting_and_show_their_fields_as_their_signature():
    # nanobind converts an integer for a real field only when no other constructor takes the call.
    stored = Segment("all", "", 5, 1, None)
    assert (stored.volume, stored.volume_percent_total) == (5.0, 1.0) and isinstance(stored.volume, float)
    with pytest.raises(TypeError, match=r"^Segment\(\) cannot take 'many' as volume=: the field holds "
                                        r"typing.Optional\[float\].$"):
        Segment("all", "", "many", 1, None)
    assert DataIssue("gap", "age", 3, "all") == DataIssue(name="gap", feature="age", value=3, segment="all")
    assert list(inspect.signature(Issue).parameters)[:3] == ["name", "feature", "segment"]
    assert list(inspect.signature(Segment).parameters) == ["name", "business_rule", "volume", "volume_percent_total",
                                                            "metric_tag"]
    assert list(inspect.signature(BiasParams).parameters) == ["protected", "privileged", "unprivileged",
                                                               "positive_outcome_label", "negative_outcome_label"]
