"""Issues, aggregates, segments and their builders: the records' rules and worked values."""

import copy
import dataclasses
import math
import pickle

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.issues import (
    DEFAULT_ISSUE_LIMIT,
    Issue,
    IssueAggregate,
    IssueBuilder,
    Segment,
    SegmentBuilder,
    find_segment_parent,
)
import pellar_navlet.core.issues as issues_package


def test_the_package_exports_the_nine_names_in_order_and_the_limit():
    assert issues_package.__all__ == [
        "Issue", "IssueAggregate", "IssueBuilder", "Segment", "SegmentBuilder",
        "find_segment_parent", "DataIssue", "DataIssueBuilder", "DEFAULT_ISSUE_LIMIT",
    ]
    assert DEFAULT_ISSUE_LIMIT == 10000


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(name="", feature="f", segment="all"), "The issue must have an non-empty name."),
        (dict(name=None, feature="f", segment="all", threshold=(0.1, 0.9)), "The issue must have an non-empty name."),
        (dict(name="x", feature="f", segment="all"), "The issue must have a threshold."),
        (dict(name="x", feature="f", segment="all", threshold=()), "The issue must have a threshold."),
        (dict(name="x", feature="f", segment="all", threshold=(0.8, 0.2)),
         "The lower threshold cannot be greater than the upper threshold."),
    ],
)
def test_construction_refuses_in_rule_order(kwargs, message):
    with pytest.raises(ValueError) as raised:
        Issue(**kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("threshold", [(0.5, 0.5), (0.0, -1.0), (1.0, 0.0), (math.nan, 0.5), (None, 0.3)])
def test_equal_zero_nan_and_absent_bounds_pass(threshold):
    assert Issue("x", "f", "all", threshold=threshold).threshold is threshold


def test_an_issue_is_a_frozen_data_class_with_fourteen_fields_in_order():
    names = [field.name for field in dataclasses.fields(Issue)]
    assert names == ["name", "feature", "segment", "measure", "measure_value", "metric", "metric_value",
                     "threshold", "value", "record", "error_overview", "impact_analysis",
                     "recommended_actions", "potential_causes"]
    issue = Issue("x", "f", "all", threshold=(0.0, 1.0))
    with pytest.raises(dataclasses.FrozenInstanceError):
        issue.name = "y"
    assert Issue.__module__ == "pellar_navlet.core.issues.issues"
    frame = pd.DataFrame([issue, Issue("y", "g", "s", threshold=(0.1, 0.2))])
    assert list(frame.columns) == names
    assert list(frame["name"]) == ["x", "y"]
    assert hash(issue) == hash(Issue("x", "f", "all", threshold=(0.0, 1.0)))


def test_a_builder_given_only_a_name_builds_the_defaults_and_returns_itself():
    builder = IssueBuilder()
    assert builder.add_issue_name("drift") is builder
    issue = builder.build()
    assert (issue.name, issue.feature, issue.segment, issue.measure, issue.metric) == ("drift", None, None, None, None)
    assert math.isnan(issue.measure_value) and math.isnan(issue.metric_value)
    assert issue.threshold == (0.0, 1.0)
    second = builder.build()
    assert second is not issue and second.name == issue.name


def test_builder_thresholds_replace_one_bound_and_order_is_checked_at_build():
    assert IssueBuilder().add_upper_threshold(0.5).threshold == (0.0, 0.5)
    assert IssueBuilder().add_lower_threshold(0.2).threshold == (0.2, 1.0)
    builder = IssueBuilder().add_issue_name("x").add_lower_threshold(2.0)
    with pytest.raises(ValueError, match="lower threshold cannot be greater"):
        builder.build()
    builder.add_threshold(None)
    with pytest.raises(TypeError):
        builder.add_upper_threshold(0.5)
    assert builder.threshold is None
    with pytest.raises(ValueError, match="non-empty name"):
        IssueBuilder().build()


def test_the_builder_holds_the_callers_objects_and_from_issue_copies_part_of_an_issue():
    record = {"row": [1, 2]}
    causes = {"a": 0.5}
    measure = np.mean
    builder = (IssueBuilder().add_issue_name("dup").add_feature_name("f").add_segment("all")
               .add_measure(measure, 0.3).add_metric(len, 0.9).add_threshold((0.1, 0.95))
               .add_value(3).add_record(record).add_potential_causes(causes).add_error_overview("e"))
    issue = builder.build()
    assert issue.record is record and issue.potential_causes is causes and issue.measure is measure
    loaded = IssueBuilder.from_issue(issue).build()
    assert (loaded.value, loaded.record, loaded.potential_causes, loaded.error_overview) == (None, None, None, None)
    for name in ("name", "feature", "segment", "measure", "measure_value", "metric", "metric_value", "threshold"):
        assert getattr(loaded, name) == getattr(issue, name)
    assert builder.reset() is builder and builder.issue_name is None and builder.threshold == (0.0, 1.0)


def test_aggregates_count_checks_and_hash_by_name():
    first = IssueAggregate("drift", metric="m0")
    for _ in range(3):
        first.add_issue_tested()
    failing = Issue("drift", "f", "all", metric=None, threshold=(0.0, 1.0))
    first.add_issue_found(failing)
    first.add_issue_found(failing)
    first.add_issue_found(Issue("other", "g", "s", threshold=(0.0, 1.0)))
    first.add_issue_found(Issue("drift", None, None, threshold=(0.2, 0.3)))
    assert (first.total_issues_tested, first.issues_found) == (6, 3)
    assert (first.features, first.segments, first.metric, first.threshold) == ({"f"}, {"all"}, None, (0.0, 1.0))
    second = IssueAggregate("drift")
    assert hash(second) == hash(first) and second != first
    assert second == IssueAggregate("drift") and second.features is not IssueAggregate("drift").features
    second.features.add("x")
    assert IssueAggregate("drift").features == set()
    assert len({first, second}) == 2


@pytest.mark.parametrize(
    "mask, is_global, samples, total, volume, share",
    [
        ([True, False, True, True], False, 3, 0, 3, 0.75),
        ("age > 3", False, 25, 100, 25, 0.25),
        ("age > 3", False, 25, 0, 25, 0.0),
        (None, False, 7, 0, 7, 0.0),
        ([], False, 0, 0, 0, 0.0),
        ([], True, 40, 0, 40, 1.0),
        ([True, False], True, 5, 10, 5, 1.0),
        (np.array([True, False, False, True]), False, 0, 0, 2, 0.5),
    ],
)
def test_segment_volume_and_share(mask, is_global, samples, total, volume, share):
    segment = Segment("s", "rule", mask, set(), is_global, samples, total)
    assert segment.volume == volume
    assert segment.volume_percent_total == share


def test_segment_builder_counts_masks_holds_the_callers_set_and_builds_frozen_segments():
    tags = {"drift"}
    mask = [True, False]
    builder = SegmentBuilder()
    assert builder.add_mask(mask) is builder and builder.number_of_samples == 1
    built = builder.add_number_of_samples(10).add_tag(tags).add_name("n").add_business_rule("b").build()
    assert (built.number_of_samples, built.volume, built.raw_business_rule) == (10, 1, None)
    assert built.tags is tags and built.mask is mask
    tags.add("late")
    assert "late" in built.tags
    with pytest.raises(dataclasses.FrozenInstanceError):
        built.name = "m"
    builder.add_mask("a > 1")
    assert builder.number_of_samples == 10
    builder.add_mask(None)
    assert builder.number_of_samples == 10
    assert builder.add_tag({"a"}).add_tag({"b"}).tags == {"b"}
    fresh = SegmentBuilder().build()
    again = SegmentBuilder().build()
    assert (fresh.volume, fresh.volume_percent_total) == (0, 0.0) and fresh.mask is not again.mask
    glob = SegmentBuilder().add_global_tag(True).add_number_of_samples(40).build()
    assert (glob.volume, glob.volume_percent_total) == (40, 1.0)


def test_find_segment_parent_takes_the_first_match_of_the_parent_rule():
    def seg(raw, parent=None):
        return Segment("n", "b", None, set(), raw_business_rule=raw, parent_segment_business_rule=parent)

    child = seg("a & b", "a")
    first, second = seg("a"), seg("a")
    assert find_segment_parent(child, [seg("z"), first, second]) is first
    assert find_segment_parent(child, [seg("z")]) is None
    assert find_segment_parent(seg("x", None), [seg(None)]) is None


def test_aggregates_keep_the_record_protocol_over_native_counters():
    aggregate = IssueAggregate("drift", metric="m0", threshold=(0.1, 0.9))
    aggregate.add_issue_found(Issue("drift", "f", "all", threshold=(0.0, 1.0)))
    fields = [field.name for field in dataclasses.fields(aggregate)]
    assert fields == ["name", "metric", "measure", "features", "segments", "total_issues_tested", "issues_found",
                      "threshold"]
    assert dataclasses.is_dataclass(aggregate) and IssueAggregate.__match_args__ == tuple(fields)
    assert dataclasses.asdict(aggregate) == {
        "name": "drift", "metric": None, "measure": None, "features": {"f"}, "segments": {"all"},
        "total_issues_tested": 1, "issues_found": 1, "threshold": (0.1, 0.9)}
    assert repr(IssueAggregate("x")) == ("IssueAggregate(name='x', metric=None, measure=None, features=set(), "
                                         "segments=set(), total_issues_tested=0, issues_found=0, threshold=(0.0, 1.0))")
    for copied in (copy.copy(aggregate), copy.deepcopy(aggregate), pickle.loads(pickle.dumps(aggregate))):
        assert copied == aggregate and copied is not aggregate
    assert copy.deepcopy(aggregate).features is not aggregate.features
    assert dataclasses.replace(aggregate, name="other").name == "other"
    aggregate.total_issues_tested = np.int64(7)
    assert type(aggregate.total_issues_tested) is int and aggregate.total_issues_tested == 7
    with pytest.raises(TypeError):
        aggregate.issues_found = "three"
    assert IssueAggregate("x") != ("x",) and IssueAggregate.__module__ == "pellar_navlet.core.issues.issues"
