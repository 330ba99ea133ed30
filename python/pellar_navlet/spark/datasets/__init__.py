"""Datasets over Spark frames: the simple and bias datasets, their builders and the recommender, embeddings and time-series kinds."""

import pyspark.sql  # noqa: F401  (the Spark datasets need PySpark; the core does not)

from pellar_navlet.spark.datasets import utils  # noqa: F401  (load order of the package's modules)
from pellar_navlet.spark.datasets.simple_spark_dataset import SimpleSparkDataset
from pellar_navlet.spark.datasets.base_spark_embeddings_dataset import SparkEmbeddingsDataset
from pellar_navlet.spark.datasets.base_spark_recommender_dataset import SparkRecommenderDataset
from pellar_navlet.spark.datasets.bias_spark_dataset import BiasSparkDataset
from pellar_navlet.spark.datasets.builders import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder
from pellar_navlet.spark.datasets.base_spark_timeseries_dataset import SparkTimeSeriesDataset

__all__ = [
    "SimpleSparkDataset",
    "BiasSparkDataset",
    "SimpleSparkDatasetBuilder",
    "BiasSparkDatasetBuilder",
    "SparkRecommenderDataset",
    "SparkEmbeddingsDataset",
    "SparkTimeSeriesDataset",
]
