"""The bias Spark dataset: protected checks in their order, the members that name or select the protected
column (without Spark jobs), metric inputs, filtering, comparison and the prediction cache; the package's
exports and module paths, and the package refusing to load without PySpark."""

import subprocess
import sys

import pytest

import pellar_navlet.spark.datasets as package
from pellar_navlet.core.datasets import BiasDataset, DatasetSegment
from pellar_navlet.core.datasets.abstract_dataset import PredictionCache
from pellar_navlet.spark.datasets import BiasSparkDataset, SimpleSparkDataset
from pellar_navlet.spark.datasets.bias_spark_dataset import BiasSparkPredictionCache
from spark_jobs import jobs_run, runs_no_job

pytestmark = pytest.mark.spark

SCHEMA = "a double, sex string, p long, y long"
TRAINING = [(1.0, "f", 1, 1), (2.0, "m", 0, 0), (3.0, "f", 1, 0)]
VALIDATION = [(4.0, "m", 1, 1), (5.0, "f", 0, 0)]
TESTING = [(6.0, "f", 1, 1)]


@pytest.fixture(scope="module")
def frames(spark):
    return tuple(spark.createDataFrame(rows, SCHEMA) for rows in (TRAINING, VALIDATION, TESTING))


def make(frames, **extra):
    training, validation, testing = frames
    arguments = dict(training_data=training, validation_data=validation, testing_data=testing,
                     feature_names=["a", "sex", "p"], categorical_features=["sex"], continuous_features=["a", "p"],
                     protected_name="sex", target_name="y", prediction_name="p", name="b")
    arguments.update(extra)
    return BiasSparkDataset(**arguments)


@pytest.mark.parametrize(
    "extra, message",
    [
        (dict(protected_name=None), "Protected name not provided"),
        (dict(protected_name="gender"), "Protected name not present in training data."),
    ],
)
def test_protected_checks_in_their_order(frames, extra, message):
    with pytest.raises(ValueError, match="^" + message + "$"):
        make(frames, **extra)


@pytest.mark.parametrize("retain, restricted, features", [(False, ("y", "p", "sex"), ("a",)),
                                                          (True, ("y", "p"), ("a", "sex"))])
def test_restricted_features_follow_the_retain_flag(spark, frames, retain, restricted, features):
    dataset = make(frames, retain_protected_feature=retain)
    assert dataset.get_restricted_features() == restricted and dataset.feature_names == features
    assert dataset.features.columns == list(features)
    params, none_run = runs_no_job(spark, dataset.get_metric_calculation_params)
    assert none_run and params[0].columns == ["a", "sex", "y", "p"][: 1 + retain] + (["y", "sex", "p"] if not retain
                                                                                     else ["y", "p"])
    # The model's inputs leave the protected column out unless the dataset keeps it as a feature.
    assert params[1:] == ("p", "y", [] if retain else ["sex"])


def test_protected_members_start_no_job_and_answer_their_split(spark, frames):
    dataset = make(frames)
    members = {"protected": 6, "protected_training": 3, "protected_validation": 2, "protected_testing": 1}
    for member, rows in members.items():
        frame, none_run = runs_no_job(spark, lambda: getattr(dataset, member))
        assert none_run and frame.columns == ["sex"] and frame.count() == rows
    assert dataset.get_protected_metric_calculation_params("a > 1") == "sex"
    masked = dataset.get_segment_data("sex", DatasetSegment.TESTING, "a > 5")
    assert [r.sex for r in masked.collect()] == ["f"]
    assert dataset.get_segment_data("a", DatasetSegment.VALIDATION).count() == 2
    assert isinstance(dataset, BiasDataset) and not isinstance(dataset, SimpleSparkDataset)


def test_the_target_comes_before_the_protected_column_in_a_positional_call(frames):
    import inspect

    names = list(inspect.signature(BiasSparkDataset).parameters)
    assert names[9:12] == ["target_name", "protected_name", "prediction_name"]
    training, validation, testing = frames
    dataset = BiasSparkDataset(training, validation, testing, ["a", "sex", "p"], ["sex"], ["a", "p"], None, None, None,
                               "y", "sex", "p")
    assert (dataset.target_name, dataset.protected_name, dataset.prediction_name) == ("y", "sex", "p")


def test_filter_makes_an_algorithmic_dataset_without_predictions(frames):
    dataset = make(frames, retain_protected_feature=True)
    only_testing = dataset.filter("a > 0", DatasetSegment.TESTING)
    assert only_testing.name == "b|a > 0" and only_testing.prediction_name is None
    assert only_testing.number_of_training_samples == 0 and only_testing.number_of_testing_samples == 1
    assert "p" not in only_testing._training_data.columns and only_testing.protected_name == "sex"
    assert only_testing.overall_checksum == "0" * 16 and only_testing.history is dataset.history
    assert only_testing.feature_names == ("a", "sex") and only_testing.retain_protected_feature


def test_comparison_of_the_protected_column(frames):
    dataset, other = make(frames), make(frames, name="other")
    assert dataset.compare_feature(other, "sex") and dataset.compare_feature(other, "a")
    plain = SimpleSparkDataset(training_data=frames[0], validation_data=frames[1], testing_data=frames[2],
                               feature_names=["a", "sex", "p"], categorical_features=["sex"],
                               continuous_features=["a", "p"], target_name="y")
    assert not dataset.compare_feature(plain, "sex")


def test_a_refilled_cache_never_answers_old_rows(frames):
    dataset = make(frames)
    assert dataset.get_predictions_cache() is None
    dataset.cache_predictions(frames[1], "p")
    cache = dataset.get_predictions_cache()
    assert cache.get_data("a > 4").count() == 1 and cache.get_protected("x") == "sex"
    dataset.cache_predictions(frames[0], "p2", "a > 1")
    assert dataset.get_predictions_cache() is cache and cache.get_predicted() == "p2"
    assert cache.get_data("a > 4").count() == 0 and cache.get_data().count() == 2
    assert isinstance(cache, PredictionCache) and isinstance(cache, BiasSparkPredictionCache)


def test_exports_and_module_paths():
    assert package.__all__ == ["SimpleSparkDataset", "BiasSparkDataset", "SimpleSparkDatasetBuilder",
                               "BiasSparkDatasetBuilder", "SparkRecommenderDataset", "SparkEmbeddingsDataset",
                               "SparkTimeSeriesDataset"]
    paths = {name: getattr(package, name).__module__ for name in package.__all__}
    assert paths["BiasSparkDataset"] == "pellar_navlet.spark.datasets.bias_spark_dataset"
    assert paths["SimpleSparkDatasetBuilder"] == "pellar_navlet.spark.datasets.builders.simple_dataset_builder"
    assert paths["BiasSparkDatasetBuilder"] == "pellar_navlet.spark.datasets.builders.bias_dataset_builder"
    from pellar_navlet.spark.datasets import builders

    assert builders.__all__ == ["SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder"]


def test_without_pyspark_only_the_spark_datasets_refuse_to_load():
    script = """
import sys
sys.modules['pyspark'] = None
import pellar_navlet, pellar_navlet.core
try:
    import pellar_navlet.spark.datasets
except ImportError:
    print('refused')
"""
    assert subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True).stdout.strip() == "refused"
