"""The builder of pandas datasets with a protected attribute."""

from pellar_navlet._native.core.datasets.builders.bias_dataset_builder import BiasDatasetBuilder

__all__ = ["BiasDatasetBuilder"]
