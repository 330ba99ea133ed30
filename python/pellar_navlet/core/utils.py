"""Library utilities: safe correlations, biased groups, saved objects and sample data."""

from pellar_navlet._native.core.utils import (
    _get_sample_data_path,
    abscorrcoef,
    flag_biased_groups,
    guess_cont_cat_col,
    load_obj,
    load_sample,
    safecorrcoef,
    save_obj,
    split_dataset,
)

__all__ = [
    "abscorrcoef",
    "flag_biased_groups",
    "guess_cont_cat_col",
    "load_obj",
    "load_sample",
    "safecorrcoef",
    "save_obj",
    "split_dataset",
]
