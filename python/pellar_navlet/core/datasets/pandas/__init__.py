"""The pandas datasets: the plain and the bias kind."""

from pellar_navlet.core.datasets.pandas import bias_pandas_dataset  # noqa: F401  (load order of the package's modules)
from pellar_navlet.core.datasets.pandas import simple_pandas_dataset  # noqa: F401
from pellar_navlet.core.datasets.pandas.bias_pandas_dataset import BiasPandasDataset
from pellar_navlet.core.datasets.pandas.simple_pandas_dataset import SimplePandasDataset

__all__ = ["SimplePandasDataset", "BiasPandasDataset"]
