"""Experimental Great Expectations pipeline."""

from pellar_navlet._native.core.pipelines.ge_pipeline import ArgumentError, GEPipeline, GEStep

__all__ = ["ArgumentError", "GEPipeline", "GEStep"]
