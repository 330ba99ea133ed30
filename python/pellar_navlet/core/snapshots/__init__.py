"""Snapshots and the scans run on them."""

__all__: list[str] = []
