"""Snapshots of datasets and a model."""

from pellar_navlet._native.core.db.models.snapshot import Snapshot

__all__ = ["Snapshot"]
