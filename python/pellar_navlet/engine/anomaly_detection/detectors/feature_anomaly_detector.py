"""Outlier rows over all numeric columns, reported per column."""

from pellar_navlet._native.engine.anomaly_detection.detectors.feature_anomaly_detector import IsolationForestFeatureDetector, MahalanobisFeatureDetector

__all__ = ["IsolationForestFeatureDetector", "MahalanobisFeatureDetector"]
