"""The dataset builders: plain and bias pandas datasets from frames and arrays."""

from pellar_navlet.core.datasets.builders import bias_dataset_builder  # noqa: F401  (load order of the package's modules)
from pellar_navlet.core.datasets.builders import simple_dataset_builder  # noqa: F401
from pellar_navlet.core.datasets.builders.bias_dataset_builder import BiasDatasetBuilder
from pellar_navlet.core.datasets.builders.simple_dataset_builder import SimpleDatasetBuilder

__all__ = ["SimpleDatasetBuilder", "BiasDatasetBuilder"]
