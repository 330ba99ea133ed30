"""Spark handlers of the recommender metrics."""

from pellar_navlet.spark.metrics.recommender.metrics import (
    spark_concept_drift,
    spark_coverage,
    spark_f1_score,
    spark_intra_list_similarity,
    spark_mae,
    spark_map_at_k,
    spark_mar_at_k,
    spark_ndcg,
    spark_personalisation,
    spark_precision,
    spark_prediction_drift,
    spark_recall_score,
    spark_rmse,
)

__all__ = [
    "spark_concept_drift",
    "spark_coverage",
    "spark_f1_score",
    "spark_intra_list_similarity",
    "spark_mae",
    "spark_map_at_k",
    "spark_mar_at_k",
    "spark_ndcg",
    "spark_personalisation",
    "spark_precision",
    "spark_prediction_drift",
    "spark_recall_score",
    "spark_rmse",
]
