"""Anomaly detectors and the rule post-processing."""
