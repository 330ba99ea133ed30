"""The pandas datasets: the plain, bias, recommender, embeddings and time-series kinds."""

from pellar_navlet.core.datasets.pandas import bias_pandas_dataset  # noqa: F401  (load order of the package's modules)
from pellar_navlet.core.datasets.pandas import simple_pandas_dataset  # noqa: F401
from pellar_navlet.core.datasets.pandas.base_pandas_recommender_dataset import PandasRecommenderDataset
from pellar_navlet.core.datasets.pandas.bias_pandas_dataset import BiasPandasDataset
from pellar_navlet.core.datasets.pandas.pandas_embeddings_dataset import PandasEmbeddingsDataset
from pellar_navlet.core.datasets.pandas.simple_pandas_dataset import SimplePandasDataset
from pellar_navlet.core.datasets.pandas.timeseries_dataset import PandasTimeSeriesDataset

__all__ = [
    "SimplePandasDataset",
    "BiasPandasDataset",
    "PandasRecommenderDataset",
    "PandasEmbeddingsDataset",
    "PandasTimeSeriesDataset",
]
