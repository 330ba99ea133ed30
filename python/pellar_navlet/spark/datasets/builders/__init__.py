"""The Spark dataset builders."""

from pellar_navlet.spark.datasets.builders import simple_dataset_builder  # noqa: F401  (load order of the package's modules)
from pellar_navlet.spark.datasets.builders import bias_dataset_builder  # noqa: F401
from pellar_navlet.spark.datasets.builders.bias_dataset_builder import BiasSparkDatasetBuilder
from pellar_navlet.spark.datasets.builders.simple_dataset_builder import SimpleSparkDatasetBuilder

__all__ = ["SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder"]
