"""The debias pipeline and its source-evaluation step."""

from pellar_navlet._native.core.pipelines.debias_pipeline import (
    DebiasPipeline,
    EvaluateSourcesBiasStep,
)

__all__ = ["DebiasPipeline", "EvaluateSourcesBiasStep"]
