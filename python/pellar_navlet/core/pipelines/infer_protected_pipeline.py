"""The protected-attribute inference pipeline."""

from pellar_navlet._native.core.pipelines.infer_protected_pipeline import (
    InferProtectedDataPipeline,
    ProtectedInferenceStep,
)

__all__ = ["InferProtectedDataPipeline", "ProtectedInferenceStep"]
