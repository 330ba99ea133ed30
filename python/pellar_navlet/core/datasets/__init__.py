"""The dataset model: dataset interfaces and kinds, backends, prediction caches, dataset builders and utilities."""

from pellar_navlet.core.datasets import abstract_dataset  # noqa: F401  (load order of the package's modules)
from pellar_navlet.core.datasets import abstract_embeddings_dataset  # noqa: F401
from pellar_navlet.core.datasets import abstract_recommender_dataset  # noqa: F401
from pellar_navlet.core.datasets import backend  # noqa: F401
from pellar_navlet.core.datasets import bias_dataset  # noqa: F401
from pellar_navlet.core.datasets import simple_dataset  # noqa: F401
from pellar_navlet.core.datasets import utils  # noqa: F401
from pellar_navlet.core.datasets import abstract_timeseries_dataset  # noqa: F401
from pellar_navlet.core.datasets.abstract_dataset import AbstractDataset, DatasetSegment, PredictionCache
from pellar_navlet.core.datasets.abstract_embeddings_dataset import AbstractEmbeddingsDataset
from pellar_navlet.core.datasets.abstract_recommender_dataset import AbstractRecommenderDataset
from pellar_navlet.core.datasets.abstract_timeseries_dataset import AbstractTimeseriesDataset
from pellar_navlet.core.datasets.backend import DataBackend
from pellar_navlet.core.datasets.bias_dataset import BiasDataset
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.datasets.simple_dataset import SimpleDataset
from pellar_navlet.core.datasets.utils import calculate_conditional_probs

__all__ = [
    "AbstractDataset",
    "AbstractEmbeddingsDataset",
    "AbstractRecommenderDataset",
    "SimpleDataset",
    "BiasDataset",
    "SimpleDatasetBuilder",
    "BiasDatasetBuilder",
    "calculate_conditional_probs",
    "DataBackend",
    "PredictionCache",
    "DatasetSegment",
    "AbstractTimeseriesDataset",
]
