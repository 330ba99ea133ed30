"""Recommender metric calculations for spark dataframes."""

from pellar_navlet._native.spark.plugin import load_recommender_metrics as _load

(
    spark_precision,
    spark_recall_score,
    spark_f1_score,
    spark_map_at_k,
    spark_mar_at_k,
    spark_ndcg,
    spark_mae,
    spark_rmse,
    spark_coverage,
    spark_personalisation,
    spark_intra_list_similarity,
    spark_concept_drift,
    spark_prediction_drift,
    spark_reconstruction_loss,
    _mynorm,
    _mydot,
    _cos_sim_ps,
) = _load()
