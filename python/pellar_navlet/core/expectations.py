"""The bridge between pandas datasets and Great Expectations."""

from pellar_navlet._native.core.expectations import (
    _CONTEXTS_BY_DATASET,
    _VALIDATORS_BY_DATASET,
    DATA_ASSET_NAME,
    DATASET_NAME,
    EXPECTATION_SUITE_NAME,
    NO_GE_MODULE,
    ExpectationResult,
    _get_batch_request,
    add_json_suite_to_validator,
    expectations_from_data_profile,
    get_context,
    get_expectation_results,
    get_min_max_threshold,
    get_validator,
    gx,
)

__all__ = [
    "DATASET_NAME",
    "DATA_ASSET_NAME",
    "EXPECTATION_SUITE_NAME",
    "NO_GE_MODULE",
    "ExpectationResult",
    "add_json_suite_to_validator",
    "expectations_from_data_profile",
    "get_context",
    "get_expectation_results",
    "get_min_max_threshold",
    "get_validator",
    "gx",
]
