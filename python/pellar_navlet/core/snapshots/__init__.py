"""Snapshots and the scans run on them."""

from pellar_navlet.core.snapshots.embeddings_snapshots import EmbeddingsSnapshot, EmbeddingsSnapshotManager
from pellar_navlet.core.snapshots.recommender_snapshots import RecommenderSnapshot, RecommenderSnapshotManager
from pellar_navlet.core.snapshot_stage import SnapshotStage, SnapshotStatus
from pellar_navlet.core.snapshots.snapshots import Snapshot, SnapshotManager
from pellar_navlet.core.snapshots.timeseries_snapshot import TimeseriesSnapshot, TimeseriesSnapshotManager
from pellar_navlet.core.snapshots.types import SnapshotScanType

__all__ = [
    "SnapshotStage",
    "SnapshotStatus",
    "SnapshotManager",
    "Snapshot",
    "RecommenderSnapshotManager",
    "RecommenderSnapshot",
    "EmbeddingsSnapshotManager",
    "EmbeddingsSnapshot",
    "TimeseriesSnapshotManager",
    "TimeseriesSnapshot",
    "SnapshotScanType",
]
