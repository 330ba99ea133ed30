"""Helpers shared by the pipelines' steps."""

from pellar_navlet._native.core.pipelines.pipeline_steps.leakage_steps import (
    DemographicCustomMetricLeakageStep,
    TargetCustomMetricLeakageStep,
)

__all__ = ["TargetCustomMetricLeakageStep", "DemographicCustomMetricLeakageStep"]
