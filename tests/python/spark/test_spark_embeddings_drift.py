"""The embeddings drift scan on Spark embeddings datasets at its default thresholds, on real
sentence embeddings (unit length, 384 components): the mean shift's bound is taken in units of
the sets' spread as on pandas, so a moved topic mix is found, two random halves of one corpus are
not, and both backends flag the same metrics with the same spread."""

import pytest

import pellar_navlet.spark  # noqa: F401  (registers the handlers)
from pellar_navlet.core.datasets.pandas import PandasEmbeddingsDataset
from pellar_navlet.core.pipelines.embeddings_pipelines import EmbeddingsDriftScanPipeline
from pellar_navlet.spark.datasets import SparkEmbeddingsDataset
from sentence_embeddings import clean_halves, frame, topic_mix_moved

pytestmark = pytest.mark.spark


def scan(datasets):
    pipeline = EmbeddingsDriftScanPipeline(dataset=datasets[0], comparison_dataset=datasets[1])
    pipeline.run()
    return pipeline


@pytest.mark.parametrize("pair, found", [(clean_halves, []), (topic_mix_moved, ["encoding_drift_above_threshold"])],
                         ids=["random halves", "topic mix 30% to 70%"])
def test_spark_sets_are_judged_in_units_of_their_spread_as_pandas_ones(spark, pair, found):
    frames = [frame(vectors) for vectors in pair(1)]
    on_spark = scan([SparkEmbeddingsDataset(spark.createDataFrame(f), item_col="item_id") for f in frames])
    on_pandas = scan([PandasEmbeddingsDataset(f, item_col="item_id") for f in frames])
    assert [issue.name for issue in on_spark.get_issues_output()] == found
    assert [issue.name for issue in on_pandas.get_issues_output()] == found
    assert on_spark.store.component_spread == pytest.approx(on_pandas.store.component_spread, rel=1e-9)
    assert on_spark.store.metrics["encoding_drift"] == pytest.approx(on_pandas.store.metrics["encoding_drift"],
                                                                     rel=1e-9)
