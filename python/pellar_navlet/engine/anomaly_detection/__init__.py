"""Anomaly detection: rule mining, anomaly tests and their interpreters."""
