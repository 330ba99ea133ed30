"""The data firewall: configured anomaly tests, interpreters and recommendations over a data frame."""

from pellar_navlet.engine.anomaly_detection.data_firewall.data_firewall import DataFirewall

__all__ = ["DataFirewall"]
