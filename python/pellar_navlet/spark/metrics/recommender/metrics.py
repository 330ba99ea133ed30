"""Recommender metric calculations for spark dataframes."""

from pellar_navlet._native.spark.plugin import load_recommender_metrics as _load

_handlers = _load()
spark_precision = _handlers["spark_precision"]
spark_recall_score = _handlers["spark_recall_score"]
spark_f1_score = _handlers["spark_f1_score"]
spark_map_at_k = _handlers["spark_map_at_k"]
spark_mar_at_k = _handlers["spark_mar_at_k"]
spark_ndcg = _handlers["spark_ndcg"]
spark_mae = _handlers["spark_mae"]
spark_rmse = _handlers["spark_rmse"]
spark_coverage = _handlers["spark_coverage"]
spark_personalisation = _handlers["spark_personalisation"]
spark_intra_list_similarity = _handlers["spark_intra_list_similarity"]
spark_concept_drift = _handlers["spark_concept_drift"]
spark_prediction_drift = _handlers["spark_prediction_drift"]
spark_reconstruction_loss = _handlers["spark_reconstruction_loss"]
_mynorm = _handlers["_mynorm"]
_mydot = _handlers["_mydot"]
_cos_sim_ps = _handlers["_cos_sim_ps"]
del _handlers
