"""The bias exploratory-analysis pipeline."""

from pellar_navlet._native.core.pipelines.eda_pipeline import BiasEDAPipeline

__all__ = ["BiasEDAPipeline"]
