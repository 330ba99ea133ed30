"""The data-issue comparisons, the single-dataset checks and their pipelines, on real pandas datasets
and on a recording stand-in dataset that answers as the Spark kinds do."""

import logging
import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.pipelines import IdentifyDataIssuesPipeline, IdentifySoloDatasetIssuesPipeline, PipelineState
from pellar_navlet.core.pipelines import data_issues_pipeline as package
from pellar_navlet.core.pipelines.data_issues_pipeline import (
    TestDataDuplicationIssues as DuplicationStep,
    TestDataIssuesStep as CompareStep,
    TestDataOrderingIssues as OrderingStep,
    TestMissingIDIssues as MissingIdStep,
)
from pellar_navlet.core.pipelines.data_issues_pipeline import utils
from pellar_navlet.core.pipelines.data_issues_pipeline.core import get_abstractdataset_issues, get_data_issues
from pellar_navlet.core.store import Store

SEVEN = ["identical_feature_values", "missing_feature", "unrecognized_feature", "missing_category",
         "unrecognized_category", "feature_value_below_minimum", "feature_value_above_maximum"]


def dataset(frame, target=None, target_name="t", **kwargs):
    target = pd.Series(target if target is not None else [0, 1] * (len(frame) // 2) + [0] * (len(frame) % 2),
                       name=target_name)
    kwargs.setdefault("feature_names", list(frame.columns))
    return SimplePandasDataset(x_train=frame, y_train=target, target_name=target_name, **kwargs)


def base_frame():
    return pd.DataFrame({"cat": ["a", "b", "a", "c"], "x": [1.0, 2.0, 3.0, 4.0], "y": [5, 6, 7, 8]})


def pair(**changes):
    base = dataset(base_frame(), categorical_features=["cat"], continuous_features=["x", "y"])
    other = base_frame().assign(**changes.pop("assign", {}))
    for dropped in changes.pop("drop", []):
        other = other.drop(columns=dropped)
    kinds = dict(categorical_features=["cat"], continuous_features=[c for c in other.columns if c != "cat"])
    kinds.update(changes)
    return base, dataset(other, **kinds)


def repeated(frame, times=10):
    """The rows of `frame`, `times` over: a finding of the pipeline's comparison is then beyond
    what chance explains (one value of four below the base's minimum is a coin's toss)."""
    return pd.concat([frame] * times, ignore_index=True)


def scaled_pair(**changes):
    base = dataset(repeated(base_frame()), categorical_features=["cat"], continuous_features=["x", "y"])
    other = repeated(base_frame().assign(**changes))
    return base, dataset(other, categorical_features=["cat"], continuous_features=["x", "y"])


def summary(findings):
    return [(f.name, f.feature, f.value) for f in findings]


# ---------------------------------------------------------------- the frame helpers


class TestFrameHelpers:
    def test_name_differences_against_plain_sets(self):
        base = pd.DataFrame(columns=["b", "a", "c"])
        other = pd.DataFrame(columns=["c", "d", "a", "e"])
        assert utils.missing_features(base, other) == sorted(set(base.columns) - set(other.columns)) == ["b"]
        assert utils.unknown_features(base, other) == ["d", "e"]
        assert utils.missing_features(base, base[["c", "a", "b"]]) == []

    def test_category_differences_each_once_ascending_with_missing_markers_last(self):
        base = pd.DataFrame({"f": ["z", "a", "a", "a", None, "m"]})
        other = pd.DataFrame({"f": ["m", "q", "b", np.nan]})
        assert utils.categorical_feature_missing(base, other, "f") == ["a", "z"]
        assert utils.categorical_feature_unrecognized(base, other, "f") == ["b", "q"]
        # A missing marker on one side only is a value of its own, listed last.
        assert utils.categorical_feature_missing(base, other.dropna(), "f")[-1] is None
        numbers = pd.DataFrame({"f": [3, 1, 2, 1]})
        assert utils.categorical_feature_missing(numbers, pd.DataFrame({"f": [2]}), "f") == [1, 3]
        # Values without a common order cannot be sorted: Python's own error.
        with pytest.raises(TypeError):
            utils.categorical_feature_missing(pd.DataFrame({"f": ["a", 1, 2.5]}), pd.DataFrame({"f": [9]}), "f")
        with pytest.raises(KeyError):
            utils.categorical_feature_missing(base, pd.DataFrame({"g": [1]}), "f")

    @pytest.mark.parametrize(
        "base, other, below, above",
        [
            ([5, 9, 7], [2, 7, 3], 2, None),
            ([5, 9], [5, 9], None, None),
            ([5, 9], [4, 10], 4, 10),
            ([5.0, 9.0], [np.nan, np.nan], None, None),
            ([5.0, 9.0], [], None, None),
        ],
    )
    def test_range_helpers_return_the_comparison_extreme(self, base, other, below, above):
        b = pd.DataFrame({"f": pd.Series(base, dtype=float)})
        o = pd.DataFrame({"f": pd.Series(other, dtype=float)})
        assert utils.continuous_feature_below_base_min(b, o, "f") == below
        assert utils.continuous_feature_above_base_max(b, o, "f") == above
        if below is not None:
            assert below == o["f"].min() < b["f"].min()

    @pytest.mark.parametrize(
        "base, other, expected",
        [
            (pd.DataFrame({"f": []}), pd.DataFrame({"f": []}), True),
            (pd.DataFrame({"f": [1, 2]}), pd.DataFrame({"f": [1, 2, 3]}), False),
            (pd.DataFrame({"f": [1.0, np.nan]}), pd.DataFrame({"f": [1.0, np.nan]}), False),
            (pd.DataFrame({"f": ["a", None]}), pd.DataFrame({"f": ["a", None]}), False),
            (pd.DataFrame({"f": [1, 2]}, index=[5, 6]), pd.DataFrame({"f": [1, 2]}, index=[0, 1]), True),
            (pd.DataFrame({"f": [1, 2]}), pd.DataFrame({"g": [1, 2]}), False),
            (pd.DataFrame({"g": [1, 2]}), pd.DataFrame({"f": [1, 2]}), False),
        ],
    )
    def test_identical_values_pairs_rows_by_position(self, base, other, expected):
        assert utils.identical_values(base, other, "f") is expected


class TestGetDataIssues:
    def test_findings_and_order_against_plain_pandas(self):
        rng = np.random.default_rng(3)
        base = pd.DataFrame({"k": rng.choice(["a", "b", "c"], 3000), "v": rng.normal(size=3000),
                             "w": rng.normal(size=3000), "gone": 1.0})
        other = base.drop(columns="gone").assign(k=rng.choice(["b", "c", "d"], 3000), v=base["v"] * 2, new=0)
        found = summary(get_data_issues(base, other))
        expected = [("Missing feature", None, "gone"), ("Unrecognized feature", None, "new"),
                    ("Missing Value", "k", "a"), ("Unrecognized Value", "k", "d"),
                    ("Min value below base", "v", other["v"].min()), ("Max value above base", "v", other["v"].max()),
                    ("Identical values", "w", "")]
        assert found == expected
        assert all(f.segment == "all" for f in get_data_issues(base, other))

    def test_given_lists_switches_and_filters(self):
        base = pd.DataFrame({"k": ["a", "b"], "v": [1.0, 2.0]})
        other = pd.DataFrame({"k": ["c", "b"], "v": [0.0, 2.0], "n": [1, 1]})
        assert summary(get_data_issues(base, other, ["k"], ["v"], search_for_unknown_features=False,
                                       missing_category_feature_filter=[], range_feature_filter=["q"])) == [
            ("Unrecognized Value", "k", "c")]
        # Listing a column as neither kind leaves only the identical-values check.
        assert summary(get_data_issues(base, base, [], [])) == [("Identical values", "k", ""),
                                                                 ("Identical values", "v", "")]

    @pytest.mark.parametrize("given, missing", [(dict(categorical_features=["k"]), "continuous_features"),
                                                (dict(continuous_features=["v"]), "categorical_features")])
    def test_one_list_alone_is_refused_naming_the_other(self, given, missing):
        frame = pd.DataFrame({"k": ["a"], "v": [1.0]})
        with pytest.raises(ValueError, match=f"without {missing}"):
            get_data_issues(frame, frame, **given)

    def test_an_empty_base_frame_fails_the_guess(self):
        with pytest.raises(ValueError, match="without rows"):
            get_data_issues(pd.DataFrame({"k": []}), pd.DataFrame({"k": []}))


# ---------------------------------------------------------------- two datasets


class TestAbstractDatasetComparison:
    def test_a_copy_without_missing_values_is_identical_feature_by_feature(self):
        base, other = pair()
        assert summary(get_abstractdataset_issues(base, other)) == [
            ("Identical values", name, "") for name in ["cat", "x", "y", "t"]]
        with_nan = dataset(base_frame().assign(x=[1.0, np.nan, 3.0, 4.0]), categorical_features=["cat"],
                           continuous_features=["x", "y"])
        assert ("Identical values", "x", "") in summary(get_abstractdataset_issues(with_nan, with_nan))

    def test_every_kind_of_finding_in_order(self):
        base, other = pair(assign=dict(cat=["a", "b", "d", "d"], x=[0.0, 2.0, 3.0, 9.0], new=1), drop=["y"])
        assert summary(get_abstractdataset_issues(base, other)) == [
            ("Missing feature", None, "y"), ("Unrecognized feature", None, "new"), ("Missing Value", "cat", "c"),
            ("Unrecognized Value", "cat", "d"), ("Min value below base", "x", 0.0), ("Max value above base", "x", 9.0),
            ("Identical values", "t", "")]

    def test_switches_filters_and_kinds(self):
        base, other = pair(assign=dict(cat=["a", "b", "d", "d"], x=[0.0, 2.0, 3.0, 9.0], new=1), drop=["y"])
        quiet = get_abstractdataset_issues(base, other, search_for_missing_features=False,
                                           search_for_unknown_features=False, identical_feature_filter=[],
                                           range_feature_filter=[], missing_category_feature_filter=["x"],
                                           unknown_category_feature_filter=None)
        assert summary(quiet) == [("Unrecognized Value", "cat", "d")]
        # A feature categorical in one dataset and continuous in the other takes the base's kind
        # on both sides: texts that became numbers change every category; numbers that became texts are
        # not measured as numbers.
        mixed = dataset(base_frame().assign(cat=[1.0, 2.0, 3.0, 4.0]), continuous_features=["cat", "x", "y"])
        categories = sorted(set(base_frame().cat))
        assert summary(get_abstractdataset_issues(base, mixed, identical_feature_filter=[])) == [
            *[("Missing Value", "cat", value) for value in categories],
            *[("Unrecognized Value", "cat", value) for value in [1.0, 2.0, 3.0, 4.0]]]
        assert summary(get_abstractdataset_issues(mixed, base, identical_feature_filter=[])) == []

    def test_renamed_target_and_sample_counts(self):
        base = dataset(base_frame(), categorical_features=["cat"], continuous_features=["x", "y"])
        renamed = dataset(base_frame(), target_name="label", categorical_features=["cat"],
                          continuous_features=["x", "y"])
        assert summary(get_abstractdataset_issues(base, renamed, identical_feature_filter=[])) == [
            ("Missing feature", None, "t"), ("Unrecognized feature", None, "label")]
        longer = dataset(pd.concat([base_frame(), base_frame()], ignore_index=True), categorical_features=["cat"],
                         continuous_features=["x", "y"])
        assert [f for f in get_abstractdataset_issues(base, longer) if f.name == "Identical values"] == []


class TestTwoDatasetPipeline:
    def test_seven_aggregates_issues_data_issues_and_segment(self):
        base, other = scaled_pair(cat=["d", "e", "d", "d"], x=[0.0, 2.0, 3.0, 4.0])
        pipeline = IdentifyDataIssuesPipeline(datasets=[base, other])
        assert pipeline.TYPE == "data" and pipeline.name.startswith("DataPipeline")
        pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE
        aggregates = pipeline.get_aggregate_issues()
        assert [a.name for a in aggregates] == SEVEN
        counts = {a.name: (a.total_issues_tested, a.issues_found) for a in aggregates}
        assert counts["missing_category"] == (4, 1)  # three values of one feature count once
        assert counts["unrecognized_category"] == (4, 1)
        assert counts["feature_value_below_minimum"] == (4, 1) and counts["missing_feature"] == (4, 0)
        issues = pipeline.get_issues_output()
        assert [i.name for i in issues] == ["missing_category"] * 3 + ["unrecognized_category"] * 2 + [
            "feature_value_below_minimum", "identical_feature_values", "identical_feature_values"]
        below = issues[5]
        assert below.value == 0.0 and below.threshold == (1.0, 4.0) and below.feature == "x"
        assert all(math.isnan(i.threshold[0]) for i in issues if i is not below)
        assert len(pipeline.get_dataissues_output()) == 8
        [segment] = pipeline.get_segments()
        assert (segment.name, segment.business_rule, segment.is_global, segment.number_of_samples) == (
            "all", "all", True, 40)
        assert len(segment.mask) == 0

    def test_values_one_side_lacks_that_chance_explains_are_not_reported(self):
        # The same changes on four rows: one value of four below the base's minimum, a category
        # of one to three rows, are what two samples of one table show by chance.
        base, other = pair(assign=dict(cat=["d", "e", "d", "d"], x=[0.0, 2.0, 3.0, 4.0]))
        pipeline = IdentifyDataIssuesPipeline(datasets=[base, other])
        pipeline.run()
        assert [i.name for i in pipeline.get_issues_output()] == ["identical_feature_values"] * 2
        counts = {a.name: (a.total_issues_tested, a.issues_found) for a in pipeline.get_aggregate_issues()}
        assert counts["missing_category"] == (4, 0) and counts["feature_value_below_minimum"] == (4, 0)
        # The comparison itself still lists every value either side lacks.
        assert len(get_abstractdataset_issues(base, other)) == 8

    def test_issue_limit_keeps_every_data_issue(self):
        base, other = scaled_pair(cat=["d", "e", "f", "g"])
        pipeline = IdentifyDataIssuesPipeline(datasets=(base, other), issue_storage_limit=2,
                                              identical_feature_filter=[])
        pipeline.run()
        assert len(pipeline.get_issues_output()) == 2 and len(pipeline.get_dataissues_output()) == 7
        found = {a.name: a.issues_found for a in pipeline.get_aggregate_issues()}
        assert found["missing_category"] == 1 and found["unrecognized_category"] == 1

    @pytest.mark.parametrize("datasets", [None, []])
    def test_datasets_are_required(self, datasets):
        with pytest.raises(ValueError, match="^An IdentifyDataIssuesPipeline object needs a pair of Dataset "
                                             "objects from which to read data.$"):
            IdentifyDataIssuesPipeline(datasets=datasets)

    @pytest.mark.parametrize("count", [1, 3])
    def test_a_pair_is_required(self, count):
        base, _ = pair()
        with pytest.raises(ValueError, match=f"expected 2 values, got {count}"):
            IdentifyDataIssuesPipeline(datasets=[base] * count)

    def test_a_stored_global_mask_is_kept_and_the_count_is_the_datasets(self):
        base, other = pair()
        store = Store()
        store.segment_masks = {"all": np.array([True, False, False, False])}
        store.segment_business_rules = {"all": "everything"}
        pipeline = IdentifyDataIssuesPipeline(datasets=[base, other], store=store)
        pipeline.run()
        pipeline.run()
        [segment] = pipeline.get_segments()
        assert segment.business_rule == "everything" and segment.number_of_samples == 4
        assert segment.mask.tolist() == [True, False, False, False]

    def test_a_range_finding_on_an_id_feature_reads_its_base_range(self):
        class ContinuousIds:
            """A dataset that lists its id feature among the continuous ones, as a Spark dataset may."""

            def __init__(self, inner):
                self.inner = inner

            def __getattr__(self, name):
                return getattr(self.inner, name)

            @property
            def continuous_features(self):
                return list(self.inner.continuous_features) + ["key"]

        frame = repeated(base_frame()).assign(key=range(10, 50))
        kinds = dict(categorical_features=["cat"], continuous_features=["x", "y"], id_features=["key"])
        base = ContinuousIds(dataset(frame, **kinds))
        other = ContinuousIds(dataset(frame.assign(key=list(range(1, 11)) + list(range(20, 50))), **kinds))
        pipeline = IdentifyDataIssuesPipeline(datasets=[base, other], identical_feature_filter=[])
        pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE
        [issue] = pipeline.get_issues_output()
        assert (issue.name, issue.feature, issue.value, issue.threshold) == (
            "feature_value_below_minimum", "key", 1, (10, 49))
        assert len(pipeline.get_aggregate_issues()) == 7

    def test_steps_set_before_the_run_stay(self):
        base, other = pair()
        pipeline = IdentifyDataIssuesPipeline(datasets=[base, other])
        own = CompareStep(exemplar_dataset=base, comparison_dataset=other, identical_feature_filter=["x"])
        pipeline.steps = [own]
        pipeline.run()
        assert pipeline.steps == [own] and [i.feature for i in pipeline.get_issues_output()] == ["x"]
        assert summary(CompareStep.get_dataset_issues(base, other, identical_feature_filter=["y"])) == [
            ("Identical values", "y", "")]


# ---------------------------------------------------------------- one dataset


def records(rows=100, seed=1):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"b": np.arange(rows, dtype=float), "a": np.arange(rows, dtype=float) + 1000,
                          "lo": rng.integers(0, 10, rows).astype(float), "hi": rng.integers(0, 10, rows).astype(float),
                          "v": rng.choice(["p", "q", "r", "s"], rows)})
    return frame


def solo(frame, **kwargs):
    kwargs.setdefault("id_features", ["b", "a"])
    kinds = dict(categorical_features=["v"], continuous_features=[c for c in frame.columns if c != "v"])
    return dataset(frame, **{**kinds, **kwargs})


class TestSingleDatasetChecks:
    def test_missing_ids_count_each_record_once_per_checked_feature(self):
        frame = records()
        frame.loc[[3, 50], "b"] = np.nan
        frame.loc[[7], "a"] = np.nan
        pipeline = IdentifySoloDatasetIssuesPipeline(solo(frame), duplicate_features_subset=[])
        pipeline.run()
        aggregates = {a.name: a for a in pipeline.get_aggregate_issues()}
        assert list(aggregates) == ["order_violation", "missing_id", "duplicate_record"]
        missing = aggregates["missing_id"]
        assert (missing.total_issues_tested, missing.issues_found, missing.features) == (200, 3, {"b", "a"})
        assert [(i.feature, i.record) for i in pipeline.get_issues_output()] == [
            ("b", "a=1003.0"), ("b", "a=1050.0"), ("a", "b=7.0")]
        assert aggregates["order_violation"].issues_found == 0 and aggregates["order_violation"].segments == set()

    @pytest.mark.parametrize(
        "filter_ids, primary_ids, checked",
        [(["a", "b"], ["a"], ["b"]), (None, ["a"], ["b", "a"]), (["c"], None, []), ([], None, [])],
    )
    def test_filter_and_primary_ids(self, filter_ids, primary_ids, checked):
        step = MissingIdStep(solo(records(), id_features=["b", "a"]), filter_ids=filter_ids, primary_ids=primary_ids)
        assert step.filter_ids == checked and step.primary_ids == primary_ids

    def test_a_filter_naming_no_id_feature_checks_nothing_and_warns(self, caplog):
        pipeline = IdentifySoloDatasetIssuesPipeline(solo(records()), filter_ids=["nope"],
                                                     duplicate_features_subset=[])
        with caplog.at_level(logging.WARNING):
            pipeline.run()
        missing = pipeline.get_aggregate_issues()[1]
        assert (missing.total_issues_tested, missing.issues_found) == (0, 0) and pipeline.get_segments() == []
        assert any("'nope' is not an id feature" in r.getMessage() for r in caplog.records)

    def test_orderings_are_strict_skip_unknown_pairs_and_come_sorted(self, caplog):
        frame = pd.DataFrame({"b": [1, 2, 3, 4, 5], "a": [9, 8, 7, 3, 2], "lo": [1.0, 5.0, 2.0, np.nan, 3.0],
                              "hi": [2.0, 4.0, 2.0, 1.0, np.nan], "v": ["p"] * 5})
        pipeline = IdentifySoloDatasetIssuesPipeline(solo(frame), orderings=[("lo", "hi"), ("b", "a"), ("lo", "hi", "x"),
                                                                             ("t", "lo"), ("lo", "zz")],
                                                     filter_ids=[], duplicate_features_subset=[])
        with caplog.at_level(logging.WARNING):
            pipeline.run()
        order = pipeline.get_aggregate_issues()[0]
        assert (order.total_issues_tested, order.issues_found, order.features) == (5, 3, {"b", "lo"})
        assert [(i.feature, i.value, i.record) for i in pipeline.get_issues_output()] == [
            ("b", 4, "b=4|a=3"), ("b", 5, "b=5|a=2"), ("lo", 5.0, "b=2|a=8")]
        warned = [r.getMessage() for r in caplog.records if "Ordering check" in r.getMessage()]
        assert len(warned) == 2 and "'zz' is not a feature" in warned[0] and "'t' is not a feature" in warned[1]

    def test_only_skipped_pairs_still_record_the_segment(self):
        pipeline = IdentifySoloDatasetIssuesPipeline(solo(records()), orderings=[("t", "lo")], filter_ids=[],
                                                     duplicate_features_subset=[])
        pipeline.run()
        order = pipeline.get_aggregate_issues()[0]
        assert (order.total_issues_tested, order.issues_found) == (0, 0)
        assert [s.number_of_samples for s in pipeline.get_segments()] == [100]

    def test_duplicates_give_tuples_in_name_order(self):
        frame = pd.DataFrame({"b": [1, 2, 3, 4], "a": [5, 6, 7, 8], "lo": [1.0, 1.0, 1.0, 2.0],
                              "hi": [3.0, 3.0, 3.0, 3.0], "v": ["p", "p", "p", "p"]})
        pipeline = IdentifySoloDatasetIssuesPipeline(solo(frame))
        pipeline.run()
        duplicate = pipeline.get_aggregate_issues()[2]
        assert (duplicate.total_issues_tested, duplicate.issues_found) == (4, 3)
        assert duplicate.features == set() and duplicate.segments == {"all"}
        issues = pipeline.get_issues_output()
        assert [i.value for i in issues] == [(3.0, 1.0, "p")] * 3
        assert [i.record for i in issues] == ["b=1|a=5", "b=2|a=6", "b=3|a=7"]
        assert len(pipeline.get_segments()) == 1
        plain = frame[frame.duplicated(subset=["hi", "lo", "v"], keep=False)]
        assert len(plain) == duplicate.issues_found

    def test_a_dataset_without_ids_numbers_its_records(self):
        frame = pd.DataFrame({"c": [1, 1, 2], "d": ["x", "x", "y"]})
        step = DuplicationStep(dataset(frame, categorical_features=["d"], continuous_features=["c"]))
        assert step.id_features == [] and step.duplicate_features_subset == {"c", "d"}
        pipeline = IdentifySoloDatasetIssuesPipeline(dataset(frame, categorical_features=["d"],
                                                             continuous_features=["c"]))
        pipeline.steps = [step]
        pipeline.run()
        assert [i.record for i in pipeline.get_issues_output()] == [0, 1]

    def test_all_checks_empty_give_three_aggregates_and_no_segment(self):
        pipeline = IdentifySoloDatasetIssuesPipeline(solo(records()), orderings=[], filter_ids=[],
                                                     duplicate_features_subset=[])
        pipeline.run()
        assert [(a.name, a.total_issues_tested, a.issues_found) for a in pipeline.get_aggregate_issues()] == [
            ("order_violation", 0, 0), ("missing_id", 0, 0), ("duplicate_record", 0, 0)]
        assert pipeline.get_segments() == [] and pipeline.get_issues_output() == []

    def test_storage_limit_keeps_five_of_eight_and_counts_all(self):
        frame = records(40)
        frame.loc[:7, "b"] = np.nan
        pipeline = IdentifySoloDatasetIssuesPipeline(solo(frame), filter_ids=["b"], duplicate_features_subset=[],
                                                     issue_storage_limit=5)
        pipeline.run()
        assert len(pipeline.get_issues_output()) == 5
        assert pipeline.get_aggregate_issues()[1].issues_found == 8

    def test_a_refused_id_feature_fails_the_run_and_keeps_the_aggregate(self):
        data = solo(records())
        pipeline = IdentifySoloDatasetIssuesPipeline(data)
        pipeline.steps = [DuplicationStep(data, id_features=["lo"])]
        with pytest.raises(ValueError, match="^lo is not a valid id feature.$"):
            pipeline.run()
        assert pipeline.state == PipelineState.FAILED
        assert [a.name for a in pipeline.get_aggregate_issues()] == ["duplicate_record"]

    def test_many_violations_are_counted_without_keeping_them(self):
        rows = 120_000
        frame = pd.DataFrame({"b": np.arange(rows), "lo": np.ones(rows), "hi": np.zeros(rows)})
        data = dataset(frame, continuous_features=["lo", "hi"], id_features=["b"])
        pipeline = IdentifySoloDatasetIssuesPipeline(data, orderings=[["lo", "hi"]], filter_ids=[],
                                                     duplicate_features_subset=[])
        pipeline.run()
        assert len(pipeline.get_issues_output()) == 10_000
        assert pipeline.get_issues_output()[-1].record == "b=9999.0"
        order = pipeline.get_aggregate_issues()[0]
        assert (order.issues_found, order.total_issues_tested, order.features) == (rows, rows, {"lo"})


# ---------------------------------------------------------------- the interface path


class RecordingDataset:
    """Answers as the Spark kinds do: rows come as (label, row) pairs of a collected frame; without ids a
    record is identified by an absent value. Every call is recorded."""

    def __init__(self, frame, ids=(), target="t"):
        self.frame, self.ids, self.target_name, self.calls = frame, list(ids), target, []
        self.all_feature_names = [c for c in frame.columns if c != target]
        self.id_feature_names = list(ids)
        self.number_of_samples = len(frame)

    def _record(self, rows, columns):
        if not columns:
            return [None] * len(rows)
        return ["|".join(f"{c}={r[c]}" for c in columns) for _, r in rows.iterrows()]

    def check_missing_ids(self, id_feature, primary_ids=None):
        self.calls.append(("check_missing_ids", id_feature, primary_ids))
        rows = self.frame[self.frame[id_feature].isna()].copy()
        rows["missing_record_id"] = self._record(rows, primary_ids or [i for i in self.ids if i != id_feature])
        return rows.iterrows()

    def check_column_ordering_violations(self, gt_feature, lt_feature, ids=None):
        self.calls.append(("check_column_ordering_violations", lt_feature, gt_feature))
        rows = self.frame[self.frame[lt_feature] > self.frame[gt_feature]].copy()
        rows["order_violation_id"] = self._record(rows, self.ids)
        return rows[["order_violation_id", lt_feature, gt_feature]].iterrows()

    def check_duplicate_row_violations(self, duplicate_features_subset=None, ids=None):
        self.calls.append(("check_duplicate_row_violations", list(duplicate_features_subset), ids))
        subset = list(duplicate_features_subset)
        rows = self.frame[self.frame.duplicated(subset=subset, keep=False)].sort_values(subset).copy()
        rows["duplicate_record_id"] = self._record(rows, ids)
        return rows.iterrows()


class TestInterfacePath:
    def test_the_stand_in_is_asked_by_name_and_its_rows_are_read(self):
        frame = pd.DataFrame({"k": [1.0, None, 3.0, None, 5.0, 6.0], "lo": [1, 9, 1, 9, 9, 9], "hi": [2, 2, 2, 2, 2, 2],
                              "t": [0, 1, 0, 1, 0, 1]})
        data = RecordingDataset(frame, ids=["k"])
        pipeline = IdentifySoloDatasetIssuesPipeline(data, orderings=[("lo", "hi"), ("hi", "t")],
                                                     duplicate_features_subset=["hi", "lo"], issue_storage_limit=4)
        pipeline.run()
        assert data.calls == [("check_column_ordering_violations", "lo", "hi"),
                              ("check_missing_ids", "k", None),
                              ("check_duplicate_row_violations", ["hi", "lo"], ["k"])]
        issues = pipeline.get_issues_output()
        assert len(issues) == 4 and [i.record for i in issues] == ["k=nan", "k=nan", "k=5.0", "k=6.0"]
        assert [(a.issues_found, a.total_issues_tested) for a in pipeline.get_aggregate_issues()] == [
            (4, 6), (2, 6), (6, 6)]
        missing = pipeline.get_aggregate_issues()[1]
        assert missing.features == {"k"} and missing.segments == {"all"}

    def test_without_ids_records_are_absent(self):
        frame = pd.DataFrame({"c": [1, 1], "d": [2, 2], "t": [0, 1]})
        pipeline = IdentifySoloDatasetIssuesPipeline(RecordingDataset(frame), orderings=[])
        pipeline.run()
        assert [(i.value, i.record) for i in pipeline.get_issues_output()] == [((1, 2), None), ((1, 2), None)]


def test_the_package_exports_six_names_in_order():
    assert package.__all__ == ["TestDataOrderingIssues", "TestMissingIDIssues", "TestDataDuplicationIssues",
                               "TestDataIssuesStep", "IdentifySoloDatasetIssuesPipeline", "IdentifyDataIssuesPipeline"]
    assert OrderingStep.__module__ == "pellar_navlet.core.pipelines.data_issues_pipeline.data_issues_pipeline"


# ---------------------------------------------------------------- a text column of many values


def names_frame(seed, rows=4000, planted=0):
    """A text column of names, each on one row, a few-valued text column and a number; the
    first `planted` rows of names say "blocked"."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"name": np.array([f"user_{i}" for i in rng.choice(10**7, rows, replace=False)], dtype=object),
                          "city": rng.choice(np.array(list("abcd"), dtype=object), rows), "x": rng.normal(size=rows)})
    frame.loc[: planted - 1, "name"] = "blocked"
    return frame


@pytest.mark.parametrize("planted", [0, 40])
def test_a_text_column_of_many_values_lists_pandas_differences_and_reports_only_the_planted_value(planted):
    frames = names_frame(1, planted=planted), names_frame(2)
    base, other = (dataset(f, categorical_features=["name", "city"], continuous_features=["x"]) for f in frames)
    found = get_abstractdataset_issues(base, other, identical_feature_filter=[])
    base_names, other_names = (set(f["name"]) for f in frames)
    assert [f.value for f in found if f.name == "Missing Value"] == sorted(base_names - other_names)
    assert [f.value for f in found if f.name == "Unrecognized Value"] == sorted(other_names - base_names)
    pipeline = IdentifyDataIssuesPipeline(datasets=[base, other], identical_feature_filter=[])
    pipeline.run()
    # Names seen once on either side are what two samples of one list of names show; a name
    # on forty rows of the base and none of the comparison is not.
    assert [(i.name, i.feature, i.value) for i in pipeline.get_issues_output()] == (
        [("missing_category", "name", "blocked")] if planted else [])
