"""The settings of the data-issue, expectation-suite and domain-metric steps and pipelines: kept
through a pickle round trip with what the constructor made of them, and seen by the collector."""

import gc
import pickle
import weakref

import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.pipelines import IdentifyDataIssuesPipeline, IdentifySoloDatasetIssuesPipeline
from pellar_navlet.core.pipelines.data_issues_pipeline import TestDataIssuesStep as CompareStep
from pellar_navlet.core.pipelines.data_issues_pipeline import TestMissingIDIssues as MissingIdStep
from pellar_navlet.core.pipelines.ge_pipeline import GEStep
from pellar_navlet.core.pipelines.identify_timeseries_pipeline import CalculateTimeseriesMetrics, TimeseriesPipeline
from pellar_navlet.core.pipelines.recommender_pipelines import RecommenderAccuracyMetricsScanPipeline
from pellar_navlet.core.pipelines.recommender_pipelines.identify_recommender_metric_issues_pipeline import (
    CalculateRecommenderAccuracyMetrics as RecommenderCalculation,
    TestMetricIssue as RecommenderThresholdStep,
)
from pellar_navlet.core.store import Store


def records():
    frame = pd.DataFrame({"id": [1.0, None, 3.0, 4.0], "a": [1, 2, 2, 5], "b": [3, 1, 4, 6]})
    return SimplePandasDataset(x_train=frame, y_train=pd.Series([0, 1, 0, 1], name="t"), target_name="t",
                               feature_names=["id", "a", "b"], id_features=["id"], continuous_features=["a", "b"])


def outcome(pipeline):
    return ([(i.name, i.feature, i.value) for i in pipeline.get_issues_output()],
            [(a.name, a.total_issues_tested, a.issues_found) for a in pipeline.get_aggregate_issues()])


class IdNames:
    """A picklable stand-in for a dataset, with the id features a missing-id step reads."""

    id_feature_names = ["id"]


def round_trip(value):
    return pickle.loads(pickle.dumps(value))


def test_a_pickled_solo_pipeline_keeps_its_checks_and_finds_the_same_issues():
    settings = dict(filter_ids=["id", "nope"], orderings=[("a", "b")], duplicate_features_subset=["a"])
    restored = round_trip(IdentifySoloDatasetIssuesPipeline(None, **settings))
    assert (restored.filter_ids, restored.orderings, restored.duplicate_features_subset, restored.primary_ids) == (
        ["id", "nope"], [("a", "b")], ["a"], None)
    restored.dataset = records()  # the library's datasets are not pickled
    fresh = IdentifySoloDatasetIssuesPipeline(records(), **settings)
    restored.run()
    fresh.run()
    assert outcome(restored) == outcome(fresh)
    assert outcome(fresh)[0]  # the checks found something to compare
    # The missing-id step keeps what its constructor made of the filter: the kept ids and the
    # unknown names it warns about when it runs.
    step = round_trip(MissingIdStep(IdNames(), filter_ids=["id", "nope"]))
    assert (step.filter_ids, step._unknown_filter_ids) == (["id"], ["nope"])


def test_a_pickled_comparison_pipeline_keeps_its_switches():
    restored = round_trip(IdentifyDataIssuesPipeline(datasets=[None, None], search_for_unknown_features=False,
                                                     range_feature_filter=["a"]))
    assert (restored.search_for_missing_features, restored.search_for_unknown_features,
            restored.range_feature_filter, restored.identical_feature_filter) == (True, False, ["a"], None)
    restored.exemplar_dataset, restored.comparison_dataset = records(), records()
    restored.run()
    [step] = restored.steps
    assert isinstance(step, CompareStep) and step.range_feature_filter == ["a"]
    assert not step.search_for_unknown_features


class Holder:
    pass


def ge_step():
    return GEStep(dataset=None, validator=None, context=None, suite_name=None, results=["done"], json_suite=None)


@pytest.mark.parametrize("make, field", [
    (ge_step, "context"),
    (lambda: CompareStep(), "identical_feature_filter"),
    (lambda: IdentifySoloDatasetIssuesPipeline(None), "orderings"),
    (lambda: CalculateTimeseriesMetrics(None, None), "metric_filter"),
    (lambda: RecommenderThresholdStep(), "threshold_lookup"),
    (lambda: TimeseriesPipeline(dataset=None, threshold_lookup=None), "threshold_lookup"),
    (lambda: RecommenderAccuracyMetricsScanPipeline(object()), "metric_kwargs"),
], ids=lambda value: value if isinstance(value, str) else "")
def test_a_cycle_through_a_setting_is_collected(make, field):
    instance = make()
    holder = Holder()
    holder.back = instance
    setattr(instance, field, holder)
    assert getattr(instance, field) is holder
    gone = weakref.ref(holder)
    del instance, holder
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("fail", [
    lambda given: GEStep(dataset=given, validator=None, context=None, suite_name=None, results=None, json_suite=None),
    lambda given: MissingIdStep(None, primary_ids=given),
    lambda given: RecommenderCalculation(pred=None, label=given),
    lambda given: TimeseriesPipeline(dataset=given, threshold_lookup=None, store=Store()),
    lambda given: IdentifySoloDatasetIssuesPipeline(given, steps=[]),
], ids=["ge", "missing-id", "recommender", "timeseries", "solo"])
def test_a_failed_constructor_releases_what_it_was_given(fail):
    given = Holder()
    gone = weakref.ref(given)
    with pytest.raises(Exception):
        fail(given)
    del given
    gc.collect()
    assert gone() is None
