"""Spark handlers of the metric families."""

from pellar_navlet.spark.metrics.accuracy import spark_accuracy, spark_true_neg_rate, spark_true_pos_rate
from pellar_navlet.spark.metrics.bias import (
    spark_demographic_parity,
    spark_equal_odds_tnr,
    spark_equal_odds_tpr,
    spark_equal_opportunity,
    spark_metric_diff,
)
from pellar_navlet.spark.metrics.categorical_data import spark_missing_categories
from pellar_navlet.spark.metrics.encodings import spark_encoding_drift, spark_hypercube_iou
from pellar_navlet.spark.metrics.recommender import (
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
    "spark_accuracy",
    "spark_true_pos_rate",
    "spark_true_neg_rate",
    "spark_equal_odds_tnr",
    "spark_demographic_parity",
    "spark_equal_opportunity",
    "spark_equal_odds_tpr",
    "spark_hypercube_iou",
    "spark_encoding_drift",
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
    "spark_metric_diff",
    "spark_missing_categories",
]
