"""Column helpers for data frames."""

from pellar_navlet._native.engine.utils.data_utils import unique_cols_for_dataframe

__all__ = ["unique_cols_for_dataframe"]
