"""Dataset utilities: checksums, histogram edges, conditional probabilities, column kinds, splits and the bounded cache."""

from pellar_navlet._native.core.datasets.utils import (
    Cache,
    PdEncoder,
    SelectionMemo,
    assign_feature_kind,
    calculate_conditional_probs,
    calculate_conditionals_from_counter,
    calculate_histogram_bin_breakpoints,
    detect_mixed_types,
    ensure_mutual_exclusion,
    feature_profile_from_values,
    guess_cont_cat_col,
    hash_columns,
    hash_pandas_df,
    named_frame_checksum,
    split_dataset,
    str_index,
)

__all__ = [
    "Cache",
    "PdEncoder",
    "SelectionMemo",
    "assign_feature_kind",
    "calculate_conditional_probs",
    "calculate_conditionals_from_counter",
    "calculate_histogram_bin_breakpoints",
    "detect_mixed_types",
    "ensure_mutual_exclusion",
    "feature_profile_from_values",
    "guess_cont_cat_col",
    "hash_columns",
    "hash_pandas_df",
    "named_frame_checksum",
    "split_dataset",
    "str_index",
]
