"""The records of the library database, one per table, and its sessions."""

from pellar_navlet.core.db.models.base import Base
from pellar_navlet.core.db.models.charting import ChartSubmission, DataFeatureProfile
from pellar_navlet.core.db.models.config import Config
from pellar_navlet.core.db.models.contributor import Contributor
from pellar_navlet.core.db.models.data import Data, DataConfig
from pellar_navlet.core.db.models.model import Model
from pellar_navlet.core.db.models.migration import Migration
from pellar_navlet.core.db.models.project import Project
from pellar_navlet.core.db.models.scan import (
    Issue,
    IssueAggregate,
    Metric,
    Scan,
    ScanConfig,
    ScanStatus,
    ScanType,
    Segment,
)
from pellar_navlet.core.db.models.schemaversion import SchemaVersion
from pellar_navlet.core.db.models.snapshot import Snapshot
from pellar_navlet.core.db.models.user import User
from pellar_navlet.core.db.models.session import get_engine, get_session, get_session_factory

__all__ = [
    "Base",
    "ChartSubmission",
    "DataFeatureProfile",
    "Config",
    "Contributor",
    "Data",
    "DataConfig",
    "Issue",
    "IssueAggregate",
    "Metric",
    "Migration",
    "Model",
    "Project",
    "Scan",
    "ScanStatus",
    "ScanConfig",
    "ScanType",
    "SchemaVersion",
    "Segment",
    "Snapshot",
    "User",
    "get_engine",
    "get_session",
    "get_session_factory",
]
