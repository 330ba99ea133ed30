"""The data firewall's configuration file: loading, checking and instantiating it."""

from pellar_navlet._native.engine.anomaly_detection.data_firewall.config_parser import ConfigParser

__all__ = ["ConfigParser"]
