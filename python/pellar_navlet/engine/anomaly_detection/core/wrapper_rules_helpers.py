"""Rank correlations, contingency statistics and the Kruskal-Wallis test for feature reduction."""

from pellar_navlet._native.engine.anomaly_detection.core.wrapper_rules_helpers import (
    _chi2_contingency,
    _cramers_v,
    _kruskal_wallis_test,
    _pearson_corr,
    _rankdata,
    _spearman_corr,
    _spearman_corr_matrix,
)

__all__ = [
    "_chi2_contingency",
    "_cramers_v",
    "_kruskal_wallis_test",
    "_pearson_corr",
    "_rankdata",
    "_spearman_corr",
    "_spearman_corr_matrix",
]
