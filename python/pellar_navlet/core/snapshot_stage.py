"""The stage and status of a snapshot."""

from pellar_navlet._native.core.snapshot_stage import SnapshotStage, SnapshotStatus

__all__ = ["SnapshotStage", "SnapshotStatus"]
