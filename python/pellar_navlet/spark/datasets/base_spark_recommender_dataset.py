"""The recommender dataset over Spark frames."""

from pellar_navlet._native.spark.datasets.base_spark_recommender_dataset import SparkRecommenderDataset

__all__ = ["SparkRecommenderDataset"]
