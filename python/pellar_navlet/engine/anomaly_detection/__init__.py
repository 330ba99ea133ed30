"""Anomaly tests of a data frame, the interpreters of their results and the data firewall."""

__all__: list[str] = []
