"""The embeddings dataset over a pandas frame."""

from pellar_navlet._native.core.datasets.pandas.pandas_embeddings_dataset import PandasEmbeddingsDataset

__all__ = ["PandasEmbeddingsDataset"]
