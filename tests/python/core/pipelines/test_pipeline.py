"""The pipeline and step bases: construction, states, nested runs, results, tags, deletion and pickling."""

import datetime
import gc
import logging
import pickle
import re
import weakref

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.issues.issues import Issue, IssueAggregate, Segment
from pellar_navlet.core.models.model import DefaultRandomForestClassifier
from pellar_navlet.core.pipelines.pipeline import Pipeline, PipelineState, _pipelines_by_id
from pellar_navlet.core.pipelines.step import Step
from pellar_navlet.core.pipelines.steps import FitModelStep
from pellar_navlet.core.store import Store

MODULE_LOGGER = "pellar_navlet.core.pipelines.pipeline"


class AddIssue(Step):
    """A user's step: no base constructor call, only `log` and `pipeline`."""

    def __init__(self, tag):
        self.tag = tag

    def execute(self, log, pipeline):
        log.info(f"step {self.tag}")
        pipeline.add_issue(self.tag)
        pipeline.add_tag(self.tag)


class Raise(Step):
    def execute(self, log, pipeline):
        raise KeyError("stage failed")


class Counting(Pipeline):
    """A user's pipeline that builds its stages in init_steps."""

    TYPE = "identify-feature-drift"

    def __init__(self, **kwargs):
        self.model = DefaultRandomForestClassifier()
        self.built = 0
        super().__init__(**kwargs)

    def init_steps(self):
        self.built += 1
        self.steps = [AddIssue("counted")]


class TestConstruction:
    def test_default_names_follow_the_type_and_leave_the_global_generator_alone(self):
        np.random.seed(3)
        state = np.random.get_state()[1].copy()
        first = Pipeline()
        assert (np.random.get_state()[1] == state).all()
        assert re.fullmatch(r"BasePipeline0\d{3}", first.name)
        assert Pipeline(name="").name.startswith("BasePipeline")
        assert Counting().name[:-4] == "IdentifyFeatureDriftPipeline" and Counting().name[-4:].isdigit()

    def test_live_pipelines_never_share_a_default_name(self):
        alive = [Pipeline() for _ in range(5)]
        assert len({pipeline.name for pipeline in alive}) == 5

    def test_fields_and_text_form(self):
        pipeline = Pipeline(name="BasePipeline0042")
        assert repr(pipeline) == "<BasePipeline0042 (-1)>"
        assert (pipeline.state, pipeline.deleted, pipeline.id, pipeline.parent_id) == (PipelineState.IDLE, False, -1, None)
        assert pipeline.steps is None and pipeline.start_date is None and pipeline.record_to_db is True
        assert (pipeline.issues, pipeline.segments, pipeline.issue_storage_limit, pipeline.model) == ([], [], 10000, None)
        assert pipeline.log.name == f"{MODULE_LOGGER}.BasePipeline0042"
        assert pipeline.store._pipeline_name == "basepipeline0042"
        assert [m.value for m in PipelineState] == [0, 1, 2, 3]

    def test_store_rules(self):
        shared, parent = Store(), Store()
        parent.seen = 1
        assert Pipeline(store=shared, inherit_store=parent).store is shared
        inheriting = Pipeline(inherit_store=parent)
        inheriting.store.own = 2
        assert inheriting.store.seen == 1 and parent.get("own") is None

    def test_a_subclass_model_set_before_the_base_constructor_is_kept(self):
        assert isinstance(Counting().model, DefaultRandomForestClassifier)
        assert Counting().get_algorithm_class_name() == "RandomForest"

    def test_a_store_and_a_model_set_before_the_base_constructor_are_used_by_it(self):
        shared = Store()

        class Prepared(Pipeline):
            def __init__(self):
                self.store, self.model = shared, DefaultRandomForestClassifier()
                self.seen = (self.store, self.model)
                super().__init__(name="Prepared0001")

        pipeline = Prepared()
        assert pipeline.store is shared and shared._pipeline_name == "prepared0001"
        assert pipeline.seen == (shared, pipeline.model) and pipeline.get_algorithm_class_name() == "RandomForest"
        pipeline.store = Store()
        assert pipeline.store is not shared

    def test_the_registry_holds_pipelines_weakly(self):
        pipeline = Pipeline()
        assert _pipelines_by_id[-1] is pipeline
        del pipeline
        gc.collect()
        assert -1 not in _pipelines_by_id


class TestParents:
    def test_the_parent_is_the_real_parent_and_never_a_stranger(self):
        first = Pipeline(model=None)
        first.model = DefaultRandomForestClassifier()
        second = Pipeline(parent_pipeline=first)
        stranger = Pipeline()
        assert second.parent is first and stranger.parent is None and second.parent_id == -1
        assert second.get_algorithm_class_name() == "RandomForest" and stranger.get_algorithm_class_name() is None

    def test_a_cycle_of_parents_ends_the_walk(self):
        a = Pipeline(steps=[AddIssue("a")])
        b = Pipeline(parent_pipeline=a)
        a_again = Pipeline(parent_pipeline=b, steps=[a])
        # Run as a step, `a` takes the pipeline that runs it as its parent: a -> a_again -> b -> a.
        a_again.run()
        assert a.parent is a_again and a_again.parent is b and b.parent is a
        assert a.get_algorithm_class_name() is None

    def test_the_parent_is_held_weakly(self):
        parent = Pipeline()
        child = Pipeline(parent_pipeline=parent)
        del parent
        gc.collect()
        assert child.parent is None

    def test_a_model_without_name_reads_unknown(self):
        pipeline = Pipeline()
        pipeline.model = object()
        assert pipeline.get_algorithm_class_name() == "Unknown"


class TestRun:
    def test_no_steps_raises_before_any_change(self, caplog):
        pipeline = Pipeline()
        with caplog.at_level(logging.INFO), pytest.raises(NotImplementedError, match="^Pipeline must define steps$"):
            pipeline.run()
        assert pipeline.state == PipelineState.IDLE and caplog.records == []
        with pytest.raises(NotImplementedError):
            Pipeline(steps=[]).run()

    def test_a_failing_stage_fails_the_pipeline_and_keeps_the_error(self, caplog):
        third = AddIssue("third")
        pipeline = Pipeline(name="failing", steps=[AddIssue("first"), Raise(), third])
        with caplog.at_level(logging.INFO), pytest.raises(KeyError, match="stage failed"):
            pipeline.run()
        assert pipeline.state == PipelineState.FAILED and pipeline.get_issues_output() == ["first"]
        assert "step third" not in caplog.messages and "Completed pipeline" not in caplog.messages

    def test_a_run_completes_and_a_second_run_starts_from_empty_lists(self):
        pipeline = Pipeline(steps=[AddIssue("a")])
        issues = pipeline.get_issues_output()
        pipeline.run()
        started = pipeline.start_date
        pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE and issues == ["a"] and issues is pipeline.issues
        assert started.tzinfo == datetime.timezone.utc and pipeline.start_date >= started
        assert pipeline.store.tags == ["a", "a"]

    def test_a_user_pipeline_builds_its_steps_on_every_run(self):
        pipeline = Counting()
        pipeline.run()
        pipeline.run()
        assert pipeline.built == 2 and pipeline.issues == ["counted"]

    def test_a_child_pipeline_runs_on_the_parent_store_between_phase_lines(self, caplog):
        child = Counting(name="child")
        keeps = Pipeline(name="keeps", steps=[AddIssue("k")], parent_pipeline=child)
        keeps.parent_id = 7
        parent = Pipeline(name="parent", steps=[AddIssue("p"), child, keeps])
        with caplog.at_level(logging.INFO):
            parent.run()
        messages = [(r.name.rsplit(".", 1)[-1], r.getMessage()) for r in caplog.records]
        assert messages[:6] == [
            ("parent", "Starting pipeline"),
            ("parent", "step p"),
            ("parent", "Start Phase child"),
            ("child", "Starting pipeline"),
            ("child", "step counted"),
            ("child", "Completed pipeline"),
        ]
        assert ("parent", "Completed Phase child") in messages and messages[-1] == ("parent", "Completed pipeline")
        assert child.store is parent.store and child.parent_id == -1 and child.parent is parent
        assert keeps.parent_id == 7 and parent.issues == ["p"] and child.issues == ["counted"]
        assert parent.store.tags == ["p", "counted", "k"]

    def test_a_failing_child_fails_its_parent(self):
        child = Pipeline(name="child", steps=[Raise()])
        parent = Pipeline(steps=[child])
        with pytest.raises(KeyError):
            parent.run()
        assert parent.state == child.state == PipelineState.FAILED

    def test_a_stage_that_is_no_step_fails_the_run(self):
        pipeline = Pipeline(steps=[object()])
        with pytest.raises(AttributeError):
            pipeline.run()
        assert pipeline.state == PipelineState.FAILED


class TestStep:
    def test_only_steps_with_execute_can_be_built(self):
        class NoExecute(Step):
            pass

        with pytest.raises(TypeError, match="abstract"):
            Step()
        with pytest.raises(TypeError, match="abstract"):
            NoExecute()

    def test_the_text_form_names_the_most_derived_class(self):
        class MyFit(FitModelStep):
            pass

        assert repr(FitModelStep(1, 2)) == "<Step: FitModelStep>" and repr(MyFit(1, 2)) == "<Step: MyFit>"
        assert repr(AddIssue("x")) == "<Step: AddIssue>"

    def test_the_base_execute_does_nothing(self):
        class Calls(Step):
            def execute(self, log, pipeline, **kwargs):
                return super().execute(log, pipeline, **kwargs)

        assert Calls().execute(None, None, extra=1) is None


def segment(name, rule, tags):
    return Segment(name, rule, None, set(tags), False, 1, 1)


class TestResults:
    def test_issues_are_capped_and_other_results_are_not(self):
        pipeline = Pipeline(issue_storage_limit=3)
        for i in range(5):
            pipeline.add_issue(Issue(f"i{i}", "f", "all", threshold=(0.0, 1.0)))
            pipeline.add_dataissue(i)
            pipeline.add_aggregate_issue(IssueAggregate("drift"))
        assert [i.name for i in pipeline.get_issues_output()] == ["i0", "i1", "i2"]
        assert len(pipeline.get_dataissues_output()) == 5 and len(pipeline.get_aggregate_issues()) == 5
        none_kept = Pipeline(issue_storage_limit=0)
        none_kept.add_issue(1)
        assert none_kept.issues == []

    def test_segments_merge_by_business_rule_first_wins(self):
        pipeline = Pipeline()
        first = segment("one", "a", {"x"})
        assert pipeline.add_segment(first) == "one"
        assert pipeline.add_segment(segment("two", "b", set())) == "two"
        assert pipeline.add_segment(segment("three", "a", {"y"})) == "one"
        assert [s.business_rule for s in pipeline.get_segments()] == ["a", "b"] and first.tags == {"x", "y"}

    def test_the_segment_index_follows_changes_made_to_the_list(self):
        pipeline = Pipeline()
        pipeline.add_segment(segment("one", "a", set()))
        pipeline.segments.clear()
        assert pipeline.add_segment(segment("two", "a", set())) == "two"
        pipeline.segments[0] = segment("three", "c", set())
        assert pipeline.add_segment(segment("four", "a", set())) == "four"
        pipeline.segments.append(segment("five", "e", set()))
        assert pipeline.add_segment(segment("six", "e", set())) == "five"
        assert [s.name for s in pipeline.segments] == ["three", "four", "five"]

    def test_thousands_of_segments_keep_their_order(self):
        pipeline = Pipeline()
        for i in range(3000):
            pipeline.add_segment(segment(f"s{i}", f"r{i % 1000}", {str(i)}))
        assert [s.name for s in pipeline.segments] == [f"s{i}" for i in range(1000)]
        assert pipeline.segments[7].tags == {"7", "1007", "2007"}

    def test_tags_land_in_the_inherited_list(self):
        parent = Store()
        parent.tags = ["old"]
        pipeline = Pipeline(inherit_store=parent)
        pipeline.add_tag("t")
        pipeline.add_tag("t")
        assert parent.tags == ["old", "t", "t"]

    def test_fresh_getters(self):
        pipeline = Pipeline()
        assert pipeline.get_metrics_for_pipeline() == {} and pipeline.get_diff_metrics() == {}
        assert pipeline.get_protected_metrics() == {}
        issues = pipeline.get_issues()
        assert isinstance(issues, pd.DataFrame) and issues.shape == (0, 0)
        pipeline.store.computed_metrics = {"p": [{"m": 1}]}
        assert pipeline.get_metrics_for_pipeline() is pipeline.store.computed_metrics


class TestDeletion:
    def test_delete_walks_the_children_and_warns_once(self, caplog):
        a, b = Pipeline(name="A"), Pipeline(name="B")
        grandchild = Pipeline(name="G")
        a.child_pipelines.append(grandchild)
        top = Pipeline(name="top")
        top.child_pipelines.extend([a, b])
        with caplog.at_level(logging.WARNING):
            top.delete()
        assert top.deleted and a.deleted and b.deleted and grandchild.deleted
        assert [r.getMessage() for r in caplog.records if r.name.endswith(".top")] == [
            "Also deleted child pipelines: A, B"
        ]

    def test_undelete_finds_one_pipeline_depth_first(self):
        child, grandchild = Pipeline(), Pipeline()
        grandchild.id = "g"
        child.child_pipelines.append(grandchild)
        top = Pipeline()
        top.child_pipelines.append(child)
        top.delete()
        assert top.undelete("g") is grandchild and not grandchild.deleted and child.deleted and top.deleted
        assert top.undelete("unknown") is None


class TestPickling:
    def test_a_python_pipeline_and_step_nested_in_a_native_pipeline_round_trip(self):
        child = Counting(name="child")
        child.model = None  # the model wrappers are not picklable
        parent = Pipeline(name="parent", steps=[AddIssue("p"), child])
        parent.run()
        restored = pickle.loads(pickle.dumps(parent))
        assert repr(restored) == "<parent (-1)>" and restored.state == PipelineState.COMPLETE
        assert restored.issues == ["p"] and restored.store.tags == ["p", "counted"]
        assert restored.log.name == f"{MODULE_LOGGER}.parent"
        restored_child = restored.steps[1]
        assert isinstance(restored_child, Counting) and restored_child.built == 1
        assert restored_child.store is restored.store and restored.steps[0].tag == "p"
        restored.run()
        assert restored.state == PipelineState.COMPLETE and restored_child.built == 2

    def test_the_state_leaves_out_the_logger_and_restore_rebuilds_it(self):
        pipeline = Counting(name="named")
        pipeline.model = None
        state = pipeline.__getstate__()
        assert "log" not in state and state["built"] == 0 and "model" in state
        fresh = Pipeline.__new__(Pipeline)
        fresh.__setstate__(state)
        assert state["log"].name == f"{MODULE_LOGGER}.named" and fresh.log is state["log"] and fresh.name == "named"

    def test_cycles_through_pipelines_are_collected(self):
        pipeline = Pipeline(steps=[])
        pipeline.myself = pipeline
        ref = weakref.ref(pipeline)
        del pipeline
        gc.collect()
        assert ref() is None

    def test_every_native_pipeline_class_shows_its_base_state_to_the_collector(self):
        def subclasses(cls):
            for sub in cls.__subclasses__():
                yield sub
                yield from subclasses(sub)

        native = {cls for cls in subclasses(Pipeline) if cls.__module__.startswith("pellar_navlet.")}
        assert len(native) > 20
        for cls in native:
            steps = [AddIssue("held")]
            pipeline = cls.__new__(cls)
            pipeline.__setstate__({"name": "probe", "steps": steps})
            assert pipeline.steps is steps and any(r is steps for r in gc.get_referents(pipeline)), cls

    def test_a_cycle_through_the_base_state_is_collected(self):
        step = AddIssue("cycle")
        pipeline = Pipeline(steps=[step])
        step.owner = pipeline
        ref = weakref.ref(pipeline)
        del pipeline, step
        gc.collect()
        assert ref() is None
