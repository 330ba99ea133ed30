"""The data firewall: configured anomaly tests, interpreters and recommendations over a data frame."""

__all__: list[str] = []
