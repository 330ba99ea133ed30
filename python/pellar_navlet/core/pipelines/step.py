"""The base class of pipeline steps."""

from pellar_navlet._native.core.pipelines.step import Step

__all__ = ["Step"]
