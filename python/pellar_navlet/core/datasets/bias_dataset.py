"""The bias dataset kind, with a protected attribute."""

from pellar_navlet._native.core.datasets.bias_dataset import BiasDataset

__all__ = ["BiasDataset"]
