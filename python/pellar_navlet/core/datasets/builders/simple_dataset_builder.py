"""The builder of plain pandas datasets."""

from pellar_navlet._native.core.datasets.builders.simple_dataset_builder import DatasetError, SimpleDatasetBuilder

__all__ = ["DatasetError", "SimpleDatasetBuilder"]
