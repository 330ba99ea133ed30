"""The bases of the anomaly tests and of the result interpreters."""
