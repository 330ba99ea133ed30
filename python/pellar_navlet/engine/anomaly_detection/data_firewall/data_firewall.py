"""The data firewall over one frame."""

from pellar_navlet._native.engine.anomaly_detection.data_firewall.data_firewall import DataFirewall

__all__ = ["DataFirewall"]
