"""Guardians that enforce the firewall's recommendations on a frame."""

from pellar_navlet._native.engine.anomaly_detection.data_firewall.data_guardian import BaseDataGuardian, DataValidationError, ThresholdGuardian

__all__ = ["BaseDataGuardian", "ThresholdGuardian", "DataValidationError"]
