"""Steps that call the library's own pipeline, dataset and hook operations natively give what the same
operations give when a subclass replaces them (each replacement is called, and defers to the library's)."""

import types

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.measures import Measure
from pellar_navlet.core.pipelines import (
    DemographicLeakageStep,
    GEPipeline,
    IdentifyDataIssuesPipeline,
    IdentifySoloDatasetIssuesPipeline,
    TargetLeakageStep,
)
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.pipeline_steps import (
    DemographicCustomMetricLeakageStep,
    TargetCustomMetricLeakageStep,
)
from pellar_navlet.core.store import Store

ROWS = 60


def mixed_frame(seed=3):
    """Texts, categories, nullable integers with gaps, dates and floats."""
    rng = np.random.default_rng(seed)
    count = pd.array(rng.integers(0, 9, ROWS), dtype="Int64")
    count[[2, 17, 40]] = pd.NA
    return pd.DataFrame({
        "text": rng.choice(["north", "south", "east"], ROWS),
        "grade": pd.Categorical(rng.choice(["lo", "hi"], ROWS)),
        "count": count,
        "when": pd.to_datetime("2024-01-01") + pd.to_timedelta(rng.integers(0, 300, ROWS), unit="D"),
        "x": rng.normal(size=ROWS),
    })


def bias_dataset(frame, seed=3):
    rng = np.random.default_rng(seed + 1)
    names = list(frame.columns)
    categorical = ["text", "grade"]
    empty = frame.iloc[:0]
    return BiasPandasDataset(
        x_train=frame, y_train=pd.Series(rng.integers(0, 2, ROWS)), x_valid=empty,
        y_valid=pd.Series([], dtype=float), x_test=empty, y_test=pd.Series([], dtype=float),
        col={"features_col": names, "cat_col": categorical, "cont_col": [n for n in names if n not in categorical]},
        target_name="y", name="d", target_categorical=True, protected_train=pd.Series(rng.choice(["M", "F"], ROWS)),
        protected_valid=pd.Series([], dtype=object), protected_test=pd.Series([], dtype=object))


def spread(x, y):
    """A measure every column kind answers: the larger share of distinct texts among either side's values."""
    shares = [pd.Series(list(v)).astype(str).nunique() / len(v) if len(v) else float("nan") for v in (x, y)]
    return Measure("spread", max(shares))


def recording_pipeline(base):
    """A subclass of `base` that replaces every operation a step calls on its pipeline, records the call
    and defers to the library's."""

    def operation(name):
        def method(self, value):
            self.__dict__.setdefault("calls", []).append(name)
            getattr(base, name)(self, value)
        return method

    names = ["add_issue", "add_dataissue", "add_aggregate_issue", "add_tag"]
    return type("Recording" + base.__name__, (base,), {name: operation(name) for name in names})


RecordingPipeline = recording_pipeline(Pipeline)
RecordingDataIssuesPipeline = recording_pipeline(IdentifyDataIssuesPipeline)


def replacing_hooks(base, calls):
    """A subclass of `base` whose hooks are Python methods that defer to the library's."""

    def hook(name):
        def method(self, *args, **kwargs):
            calls.append(name)
            return getattr(base, name)(self, *args, **kwargs)
        return method

    names = ["get_step_name", "get_step_tag", "get_issue_name", "verify_dataset", "get_data", "is_target_binary"]
    return type("Replaced" + base.__name__, (base,), {name: hook(name) for name in names})


def leakage_run(step, dataset, pipeline_class=Pipeline):
    store = Store()
    store.dataset = dataset
    store.segment_masks = {"all": np.ones(ROWS, dtype=bool), "even": np.arange(ROWS) % 2 == 0}
    store.target_leakage_issues = []
    pipeline = pipeline_class(steps=[step], store=store)
    pipeline.run()
    return pipeline


def outcome(pipeline, *entries):
    store = pipeline.store
    return ([tuple(row) for entry in entries for row in getattr(store, entry)],
            [(i.name, i.feature, i.segment, i.measure_value, i.threshold) for i in pipeline.issues],
            [(a.name, a.total_issues_tested, a.issues_found, a.features, a.segments)
             for a in pipeline.aggregate_issues],
            list(store.tags), list(store.thresholds), getattr(store, "issues_summary", None))


CUSTOM = [(TargetCustomMetricLeakageStep, "target_leakage"),
          (DemographicCustomMetricLeakageStep, "demographic_leakage")]
MEASURES = dict(cont_cont_measure=spread, cat_cat_measure=spread, cat_cont_measure=spread,
                binary_cont_measure=spread, issue_threshold=0.3, group_threshold=10)


class TestLeakageSteps:
    @pytest.mark.parametrize("base, prefix", CUSTOM)
    def test_the_custom_steps_hooks_answered_natively_or_by_a_subclass(self, base, prefix):
        dataset = bias_dataset(mixed_frame())
        native = leakage_run(base(**MEASURES), dataset)
        calls = []
        replaced = leakage_run(replacing_hooks(base, calls)(**MEASURES), dataset)
        entries = (prefix + "_data", prefix + "_issues")
        assert outcome(native, *entries) == outcome(replaced, *entries)
        assert {"get_step_name", "get_issue_name", "get_step_tag", "verify_dataset", "get_data",
                "is_target_binary"} <= set(calls)
        assert any(row.issue_name != "no_issue" for row in getattr(native.store, prefix + "_data"))

    @pytest.mark.parametrize("step", [
        lambda: TargetCustomMetricLeakageStep(**MEASURES), lambda: DemographicCustomMetricLeakageStep(**MEASURES),
        lambda: TargetLeakageStep(issue_threshold=0.1, group_threshold=10),
        lambda: DemographicLeakageStep(issue_threshold=0.1, group_threshold=10)])
    def test_a_pipeline_that_replaces_its_operations_has_them_called(self, step):
        frame = mixed_frame().drop(columns=["when"]) if "Custom" not in type(step()).__name__ else mixed_frame()
        dataset = bias_dataset(frame)
        plain = leakage_run(step(), dataset)
        recorded = leakage_run(step(), dataset, RecordingPipeline)
        assert outcome(plain) == outcome(recorded)
        assert recorded.calls.count("add_tag") == 1
        assert recorded.calls.count("add_issue") == len(plain.issues) > 0
        assert recorded.calls.count("add_aggregate_issue") == len(plain.aggregate_issues)


class RecordingDataset(SimplePandasDataset):
    """Replaces the readers of the data-issue checks, records the call and defers to the library's."""

    calls = []

    def feature_min(self, name, dataset_segment=None, mask=""):
        RecordingDataset.calls.append("feature_min")
        return super().feature_min(name)

    def get_feature_categories(self, name, dataset_segment=None, mask=""):
        RecordingDataset.calls.append("get_feature_categories")
        return super().get_feature_categories(name)

    def check_missing_ids(self, id_feature, primary_ids=None):
        RecordingDataset.calls.append("check_missing_ids")
        return super().check_missing_ids(id_feature, primary_ids)

    def check_column_ordering_violations(self, gt_feature, lt_feature, ids=None):
        RecordingDataset.calls.append("check_column_ordering_violations")
        return super().check_column_ordering_violations(gt_feature, lt_feature, ids)


def simple_dataset(frame, cls=SimplePandasDataset):
    target = pd.Series([0, 1] * (len(frame) // 2), name="t")
    return cls(x_train=frame, y_train=target, target_name="t", feature_names=list(frame.columns),
               categorical_features=["text", "grade"], continuous_features=["count", "when", "x", "id"],
               id_features=["id"])


def issues_outcome(pipeline):
    return ([(i.name, i.feature, i.segment, repr(i.value), repr(i.threshold), getattr(i, "record", None))
             for i in pipeline.issues],
            [(a.name, a.total_issues_tested, a.issues_found, a.features, a.segments)
             for a in pipeline.aggregate_issues],
            [repr(d) for d in pipeline.dataissues])


def with_ids(frame):
    ids = pd.array(np.arange(len(frame)), dtype="Int64")
    ids[[5, 9]] = pd.NA
    return frame.assign(id=ids)


class TestDataIssueSteps:
    @pytest.mark.parametrize("pipeline_class", [IdentifyDataIssuesPipeline, RecordingDataIssuesPipeline])
    def test_two_datasets_read_natively_or_through_replaced_readers(self, pipeline_class):
        base_frame = with_ids(mixed_frame(3))
        other_frame = with_ids(mixed_frame(4)).assign(text=lambda f: f.text.replace("east", "west"))
        results = []
        for cls in (SimplePandasDataset, RecordingDataset):
            RecordingDataset.calls = []
            pipeline = pipeline_class(datasets=[simple_dataset(base_frame, cls), simple_dataset(other_frame, cls)])
            pipeline.run()
            results.append(issues_outcome(pipeline))
            if cls is RecordingDataset:
                assert {"feature_min", "get_feature_categories"} <= set(RecordingDataset.calls)
            if pipeline_class is RecordingDataIssuesPipeline:
                assert pipeline.calls.count("add_dataissue") == len(pipeline.dataissues) > 0
        assert results[0] == results[1]

    def test_single_dataset_checks_read_natively_or_through_replaced_readers(self):
        frame = with_ids(mixed_frame(5)).assign(low=np.arange(ROWS) % 7, high=np.arange(ROWS) % 5)
        results = []
        for cls in (SimplePandasDataset, RecordingDataset):
            RecordingDataset.calls = []
            dataset = cls(x_train=frame, y_train=pd.Series([0, 1] * (ROWS // 2), name="t"), target_name="t",
                          feature_names=list(frame.columns), categorical_features=["text", "grade"],
                          continuous_features=["count", "when", "x", "low", "high"], id_features=["id"])
            pipeline = IdentifySoloDatasetIssuesPipeline(dataset, orderings=[("low", "high")],
                                                         duplicate_features_subset=["text", "grade"])
            pipeline.run()
            results.append(issues_outcome(pipeline))
            if cls is RecordingDataset:
                assert set(RecordingDataset.calls) == {"check_missing_ids", "check_column_ordering_violations"}
        assert results[0] == results[1]
        assert {a[0] for a in results[0][1] if a[2] > 0} == {"missing_id", "order_violation", "duplicate_record"}


def expectation_results(*outcomes):
    """Checkpoint results as the library reads them: (expectation type, column, elements, failed)."""
    results = [types.SimpleNamespace(
        success=failed == 0, result={"element_count": count, "unexpected_count": failed},
        expectation_config=types.SimpleNamespace(expectation_type=kind, kwargs={"column": column}))
        for kind, column, count, failed in outcomes]
    validation = types.SimpleNamespace(results=results)
    return types.SimpleNamespace(list_validation_results=lambda: [validation])


class TestExpectationSuiteStep:
    def test_a_pipeline_that_replaces_its_operations_has_them_called_within_its_storage_limit(self):
        results = expectation_results(("expect_a", "count", 20000, 10003), ("expect_b", "text", 60, 0),
                                      ("expect_a", "text", 60, 4))
        dataset = simple_dataset(with_ids(mixed_frame()))
        plain = GEPipeline(dataset=dataset, results=results)
        plain.run()
        recorded = recording_pipeline(GEPipeline)(dataset=dataset, results=results)
        recorded.run()
        assert issues_outcome(plain) == issues_outcome(recorded)
        assert len(plain.issues) == 10000
        # Issues beyond the storage limit are counted, never offered to the pipeline.
        assert recorded.calls.count("add_issue") == 10000
        assert recorded.calls.count("add_aggregate_issue") == len(plain.aggregate_issues) == 3
