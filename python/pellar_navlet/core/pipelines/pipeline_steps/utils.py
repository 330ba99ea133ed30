"""Helpers of the root-cause segment steps."""

from pellar_navlet._native.core.pipelines.pipeline_steps.utils import update_segments

__all__ = ["update_segments"]
