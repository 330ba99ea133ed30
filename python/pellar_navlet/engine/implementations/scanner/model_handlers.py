"""Helper functions for handling model-related operations in the scanner engine."""

from pellar_navlet._native.engine.implementations.scanner import (
    BINARY_PARAM_LENGTH,
    handle_model_evaluate,
    handle_model_fit,
    handle_model_predict,
    handle_model_score,
)

__all__ = ["BINARY_PARAM_LENGTH", "handle_model_evaluate", "handle_model_fit", "handle_model_predict",
           "handle_model_score"]
