"""Operations over Spark frames that the Spark datasets stand on."""

from pellar_navlet._native.spark.datasets.utils import hash_df

__all__ = ["hash_df"]
