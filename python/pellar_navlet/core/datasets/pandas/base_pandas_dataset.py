"""The pandas implementation of the dataset interface and its condition language."""

from pellar_navlet._native.core.datasets.pandas.base_pandas_dataset import (
    BasePandasDatasetMixin,
    _clear_memos,
    query_eval,
)

__all__ = ["BasePandasDatasetMixin", "query_eval"]
