"""Leakage steps with correlation measures chosen by the kinds of the columns compared."""

from pellar_navlet._native.core.pipelines.pipeline_steps.leakage_steps import (
    AbstractCustomMetricLeakageStep,
    DemographicCustomMetricLeakageStep,
    LeakageIssueParams,
    TargetCustomMetricLeakageStep,
)

__all__ = ["LeakageIssueParams", "AbstractCustomMetricLeakageStep", "TargetCustomMetricLeakageStep", "DemographicCustomMetricLeakageStep"]
