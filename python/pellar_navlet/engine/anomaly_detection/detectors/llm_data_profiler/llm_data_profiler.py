"""Validation of mined expectations by a language model."""

from pellar_navlet._native.engine.anomaly_detection.detectors.llm_data_profiler.llm_data_profiler import DataProfiler

__all__ = ["DataProfiler"]
