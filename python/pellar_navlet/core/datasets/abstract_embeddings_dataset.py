"""The interface of datasets of items with embedding vectors."""

from pellar_navlet._native.core.datasets.abstract_embeddings_dataset import (
    AbstractEmbeddingsDataset,
    EmbeddingsDatasetBackend,
    T,
    V,
)

__all__ = ["AbstractEmbeddingsDataset", "EmbeddingsDatasetBackend", "T", "V"]
