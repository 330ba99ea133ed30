"""The debias evaluation pipeline."""

from pellar_navlet._native.core.pipelines.evaluate_debias_pipeline import EvaluateDebiasPipeline

__all__ = ["EvaluateDebiasPipeline"]
