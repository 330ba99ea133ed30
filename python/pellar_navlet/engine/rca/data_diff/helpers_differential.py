"""The chains of a model, the flat result tables and the moments significance report."""

from pellar_navlet._native.engine.rca.data_diff import (
    extract_cv_significance,
    extract_target_corr_info,
    gather_parent_chain,
    get_model_chains,
    print_moments_significance,
)

__all__ = [
    "gather_parent_chain",
    "get_model_chains",
    "extract_cv_significance",
    "print_moments_significance",
    "extract_target_corr_info",
]
