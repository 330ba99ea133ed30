"""Operations over Spark frames that the Spark datasets stand on."""

from pellar_navlet._native.spark.datasets.utils import (
    computeNumericHistogram,
    computeNumericHistogram2,
    guess_cont_cat_col,
    hash_df,
)

__all__ = ["hash_df", "computeNumericHistogram", "computeNumericHistogram2", "guess_cont_cat_col"]
