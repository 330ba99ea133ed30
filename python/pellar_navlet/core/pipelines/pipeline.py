"""Define base class for Pipeline and Step objects"""

from pellar_navlet._native.core.pipelines.pipeline import (  # noqa: F401  (the registry of pipelines by id)
    Pipeline,
    PipelineState,
    _pipelines_by_id,
    logger,
)

__all__ = ["Pipeline", "PipelineState", "logger"]
