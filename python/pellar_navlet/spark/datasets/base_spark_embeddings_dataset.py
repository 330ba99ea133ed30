"""The embeddings dataset over a Spark frame."""

from pellar_navlet._native.spark.datasets.base_spark_embeddings_dataset import SparkEmbeddingsDataset

__all__ = ["SparkEmbeddingsDataset"]
