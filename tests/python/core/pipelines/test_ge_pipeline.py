"""The expectation-suite pipeline against recording stand-ins of the library's objects, and once through
Great Expectations itself."""

import logging
import math
import types

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.pipelines import GEPipeline, PipelineState
from pellar_navlet.core.pipelines.ge_pipeline import ArgumentError, GEStep
from pellar_navlet.core.store import Store

MESSAGE = "^Scan requires either a validator, context and suite name, checkpoint results or json suite$"


def people(rows=6):
    frame = pd.DataFrame({"age": [25.0, 31.0, np.nan, 47.0, 150.0, 38.0][:rows], "city": list("abacba")[:rows]})
    return SimplePandasDataset(x_train=frame, y_train=pd.Series([0, 1, 0, 1, 1, 0][:rows], name="label"),
                               feature_names=["age", "city"], categorical_features=["city"],
                               continuous_features=["age"], target_name="label", name="people")


def outcome(kind, kwargs, count=None, failed=None, success=False):
    result = {}
    if count is not None:
        result["element_count"] = count
    if failed is not None:
        result["unexpected_count"] = failed
    config = types.SimpleNamespace(kwargs=kwargs, expectation_type=kind)
    return types.SimpleNamespace(success=success, expectation_config=config, result=result)


def run_result(*outcomes):
    validation = types.SimpleNamespace(results=list(outcomes))
    return types.SimpleNamespace(list_validation_results=lambda: [validation])


class Recorder:
    def __init__(self, calls, result=None, fail=None):
        self.calls, self.result, self.fail = calls, result, fail


class Checkpoint(Recorder):
    def run(self, **kwargs):
        self.calls.append(("run", kwargs))
        if self.fail:
            raise self.fail
        return self.result


class CheckpointStore(Recorder):
    def delete_checkpoint(self, name):
        self.calls.append(("delete_checkpoint", name))


class Context(Recorder):
    def __init__(self, calls, result=None, fail=None):
        super().__init__(calls, result, fail)
        self.checkpoint_store = CheckpointStore(calls)

    def add_or_update_checkpoint(self, **kwargs):
        self.calls.append(("add_or_update_checkpoint", kwargs))
        return Checkpoint(self.calls, self.result, self.fail)


class Validator(Recorder):
    def __init__(self, calls, result=None, fail=None):
        super().__init__(calls, result, fail)
        self.data_context = Context(calls, result, fail)

    def save_expectation_suite(self, **kwargs):
        self.calls.append(("save_expectation_suite", kwargs))


class TestConstruction:
    @pytest.mark.parametrize(
        "given",
        [dict(), dict(context=object()), dict(suite_name="s"), dict(json_suite=[]), dict(context=object(), suite_name="")],
    )
    def test_without_a_way_to_results_it_is_refused(self, given):
        with pytest.raises(ArgumentError, match=MESSAGE):
            GEPipeline(dataset=people(), **given)
        assert ArgumentError.__bases__ == (Exception,)

    @pytest.mark.parametrize(
        "given",
        [dict(validator=object()), dict(results=object()), dict(json_suite=[{}]),
         dict(context=object(), suite_name="s")],
    )
    def test_each_way_is_accepted(self, given):
        pipeline = GEPipeline(dataset=people(), **given)
        [step] = pipeline.steps
        assert isinstance(step, GEStep) and pipeline.TYPE == "data" and pipeline.issue_storage_limit == 10000
        assert step.suite_name == given.get("suite_name")

    def test_the_step_needs_all_six_keywords(self):
        with pytest.raises(TypeError):
            GEStep(dataset=people(), validator=object())
        with pytest.raises(TypeError):
            GEPipeline(people(), validator=object())


class TestRuns:
    def test_results_given_are_read_as_they_are(self, caplog):
        calls = []
        results = run_result(outcome("expect_column_values_to_be_between", {"column": "age", "min_value": 0,
                                                                            "max_value": 120}, 100, 3))
        pipeline = GEPipeline(dataset=people(), results=results, validator=Validator(calls),
                              json_suite=[{"expect_column_values_to_not_be_null": "age"}])
        with caplog.at_level(logging.INFO):
            pipeline.run()
        assert calls == [] and "Running Great Expectation scans" not in caplog.text
        [aggregate] = pipeline.get_aggregate_issues()
        assert (aggregate.name, aggregate.features, aggregate.total_issues_tested, aggregate.issues_found,
                aggregate.threshold, aggregate.segments) == (
            "expect_column_values_to_be_between", {"age"}, 100, 3, (0, 120), {"all"})
        issues = pipeline.get_issues_output()
        assert len(issues) == 3 and issues[0] == issues[2]
        assert (issues[0].feature, issues[0].segment, issues[0].threshold) == ("age", "all", (0, 120))

    def test_a_validator_runs_through_a_named_checkpoint_that_is_then_deleted(self, caplog):
        calls = []
        validator = Validator(calls, run_result(outcome("expect_column_values_to_not_be_null", {"column": "age"}, 6, 1)))
        pipeline = GEPipeline(dataset=people(), validator=validator, context=Context(calls), suite_name="other")
        with caplog.at_level(logging.INFO):
            pipeline.run()
        name = pipeline.name + " checkpoint"
        assert [c[0] for c in calls] == ["save_expectation_suite", "add_or_update_checkpoint", "run",
                                         "delete_checkpoint"]
        assert calls[0][1] == {"discard_failed_expectations": False}
        assert calls[1][1] == {"name": name, "validator": validator, "expectation_suite_name": "pellar-expectations",
                               "runtime_configuration": {"result_format": "COMPLETE"}}
        assert calls[2][1] == {"result_format": "COMPLETE"} and calls[3][1] == name
        assert "Running Great Expectation scans" in caplog.text
        [aggregate] = pipeline.get_aggregate_issues()
        assert math.isnan(aggregate.threshold[0]) and math.isnan(pipeline.get_issues_output()[0].threshold[1])

    def test_a_failed_run_deletes_the_checkpoint_and_passes_the_error_on(self):
        calls = []
        validator = Validator(calls, fail=RuntimeError("the run broke"))
        pipeline = GEPipeline(dataset=people(), validator=validator)
        with pytest.raises(RuntimeError, match="^the run broke$"):
            pipeline.run()
        assert calls[-1] == ("delete_checkpoint", pipeline.name + " checkpoint")
        assert pipeline.state == PipelineState.FAILED

    def test_repeated_keys_add_every_tested_element(self):
        results = run_result(
            outcome("expect_x", {"column": "age", "min_value": 0, "max_value": 120}, 100, 3),
            outcome("expect_x", {"column": "age", "min_value": 1, "max_value": 99}, 100, 5),
            outcome("expect_table_row_count_to_equal", {"value": 6}),
            outcome("expect_y", {"column": "city"}, 6, 0, success=True),
            outcome("expect_z", {"column": "city", "mostly": 0.5}, 6, 2, success=True),
        )
        pipeline = GEPipeline(dataset=people(), results=results)
        pipeline.run()
        aggregates = {a.name: a for a in pipeline.get_aggregate_issues()}
        assert list(aggregates) == ["expect_x", "expect_table_row_count_to_equal", "expect_y", "expect_z"]
        x = aggregates["expect_x"]
        assert (x.total_issues_tested, x.issues_found, x.threshold) == (200, 8, (0, 120))
        table = aggregates["expect_table_row_count_to_equal"]
        assert (table.total_issues_tested, table.issues_found, table.features) == (0, 0, {None})
        assert (aggregates["expect_y"].total_issues_tested, aggregates["expect_y"].issues_found) == (6, 0)
        issues = pipeline.get_issues_output()
        assert [i.threshold for i in issues[:8]] == [(0, 120)] * 3 + [(1, 99)] * 5
        # expect_z held within its `mostly` share: its two failed elements report nothing.
        assert len(issues) == 8
        assert (aggregates["expect_z"].total_issues_tested, aggregates["expect_z"].issues_found) == (6, 0)

    def test_inverted_bounds_with_failures_fail_the_issue_check(self):
        results = run_result(outcome("expect_a", {"column": "age"}, 5, 1),
                             outcome("expect_b", {"column": "age", "min_value": 9, "max_value": 2}, 5, 1))
        pipeline = GEPipeline(dataset=people(), results=results)
        with pytest.raises(ValueError, match="^The lower threshold cannot be greater than the upper threshold.$"):
            pipeline.run()
        assert len(pipeline.get_segments()) == 1 and len(pipeline.get_issues_output()) == 1

    def test_over_ten_thousand_failures_are_counted_and_ten_thousand_kept(self):
        results = run_result(outcome("expect_a", {"column": "age"}, 30000, 12000),
                             outcome("expect_b", {"column": "city"}, 10, 4))
        pipeline = GEPipeline(dataset=people(), results=results)
        pipeline.run()
        assert len(pipeline.get_issues_output()) == 10000
        assert [(a.issues_found, a.total_issues_tested) for a in pipeline.get_aggregate_issues()] == [
            (12000, 30000), (4, 10)]

    def test_the_segment_all_counts_the_dataset_on_the_placeholder_mask(self):
        pipeline = GEPipeline(dataset=people(), results=run_result())
        pipeline.run()
        [segment] = pipeline.get_segments()
        assert (segment.name, segment.business_rule, segment.is_global, segment.number_of_samples,
                segment.total_number_of_samples, len(segment.mask)) == ("all", "all", True, 6, 0, 0)
        stored = Store()
        stored.segment_masks = {"all": np.array([True, False, True, False, False, False])}
        stored.segment_business_rules = {"all": "kept"}
        pipeline.store = stored
        pipeline.run()
        [segment] = pipeline.get_segments()
        assert (segment.business_rule, segment.number_of_samples) == ("kept", 2)


@pytest.fixture(scope="module")
def bridge():
    """The expectations bridge, imported by the tests that use it: its import loads Great
    Expectations, seconds that every worker of a parallel run would spend on its collection."""
    from pellar_navlet.core import expectations

    return expectations


@pytest.fixture
def library(bridge):
    if bridge.gx is bridge.NO_GE_MODULE:
        pytest.skip("Great Expectations is not installed")
    return bridge.gx


class TestWithGreatExpectations:
    def test_a_json_suite_runs_on_the_datasets_own_validator(self, library, bridge):
        dataset = people()
        given = object()
        suite = [{"expect_column_values_to_not_be_null": "age"},
                 {"expect_column_values_to_be_between": {"column": "age", "min_value": 0, "max_value": 120},
                  "expect_column_values_to_be_in_set": {"column": "city", "value_set": ["a", "b"]}}]
        pipeline = GEPipeline(dataset=dataset, validator=given, json_suite=suite)
        pipeline.run()
        step = pipeline.steps[0]
        assert step.validator is bridge.get_validator(dataset)
        found = {(a.name, next(iter(a.features))): (a.total_issues_tested, a.issues_found)
                 for a in pipeline.get_aggregate_issues()}
        assert found[("expect_column_values_to_not_be_null", "age")] == (6, 1)
        assert found[("expect_column_values_to_be_between", "age")] == (6, 1)  # 6 elements, 150 out of range
        assert found[("expect_column_values_to_be_in_set", "city")] == (6, 1)
        assert len(pipeline.get_issues_output()) == 3
        names = step.validator.data_context.list_checkpoints()
        assert pipeline.name + " checkpoint" not in names

    def test_a_stored_suite_runs_from_the_callers_context(self, library, bridge):
        dataset = people()
        context = bridge.get_context(dataset)
        validator = bridge.get_validator(dataset)
        validator.expect_column_values_to_be_in_set(column="city", value_set=["a"])
        validator.save_expectation_suite(discard_failed_expectations=False)
        pipeline = GEPipeline(dataset=dataset, context=context, suite_name="pellar-expectations")
        pipeline.run()
        [aggregate] = pipeline.get_aggregate_issues()
        assert (aggregate.name, aggregate.issues_found, aggregate.total_issues_tested) == (
            "expect_column_values_to_be_in_set", 3, 6)
        assert pipeline.name + " checkpoint" not in context.list_checkpoints()
