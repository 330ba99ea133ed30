"""Tests over pairs of columns or whole rows."""

from pellar_navlet._native.engine.anomaly_detection.detectors.multivariate_tests import CorrelationTest, IsolationForestTest, MahalanobisTest

__all__ = ["CorrelationTest", "MahalanobisTest", "IsolationForestTest"]
