"""The abstract base of the anomaly and regularity tests."""

from pellar_navlet._native.engine.anomaly_detection.core.base_test import BaseTest

__all__ = ["BaseTest"]
