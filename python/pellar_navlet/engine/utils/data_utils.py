"""Column helpers for data frames."""

from pellar_navlet._native.engine.utils.data_utils import guess_num_cat_col, unique_cols_for_dataframe

__all__ = ["guess_num_cat_col", "unique_cols_for_dataframe"]
