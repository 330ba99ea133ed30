"""Bias metric calculations for spark dataframes."""

from pellar_navlet._native.spark.plugin import load_bias_metrics as _load

(spark_demographic_parity, spark_equal_odds_tpr, spark_equal_odds_tnr, spark_equal_opportunity,
 spark_individual_fairness, spark_metric_diff) = _load()
