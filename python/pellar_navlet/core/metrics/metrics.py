"""Metrics compared between the privileged and the unprivileged group."""

from pellar_navlet._native.core.metrics.metrics import metric_diff, metric_protected, predictions_changed

__all__ = ["metric_diff", "metric_protected", "predictions_changed"]
