"""The plain dataset kind."""

from pellar_navlet._native.core.datasets.simple_dataset import SimpleDataset

__all__ = ["SimpleDataset"]
