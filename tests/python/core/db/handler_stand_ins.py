"""Small stand-ins for the library objects that raise events: a project, a snapshot, the two
kinds of scan and a pipeline. The handlers read them by attribute only."""

import dataclasses
import enum

from pellar_navlet.core.db.events import Events, handle_event
from pellar_navlet.core.db.handlers import scan_failed

Stage = enum.Enum("SnapshotStage", [("PRE_PRODUCTION", 0), ("PRODUCTION", 1)])
Status = enum.Enum("SnapshotStatus", [("INITIAL", 0), ("FINAL", 1)])
ScanType = enum.Enum("SnapshotScanType", [("ACCURACY_METRICS", "ACCURACY METRICS"), ("DATA_ISSUES", "DATA ISSUES"),
                                          ("DUPLICATE_ROWS", "DUPLICATE_ROWS")])
PipelineState = enum.Enum("PipelineState", [("IDLE", 0), ("RUNNING", 1), ("FAILED", 2), ("COMPLETE", 3)])


class Project:
    def __init__(self, name, selection_criteria=None):
        self.id = None
        self._name = name
        self._selection_criteria = selection_criteria
        self.kpis = {}
        self.run_validated = False
        handle_event(Events.PROJECT_CREATED, self)

    @property
    def name(self):
        return self._name

    @name.setter
    def name(self, value):
        if value != self._name:
            self._name = value
            handle_event(Events.PROJECT_UPDATED, self)


class Snapshot:
    def __init__(self, project, name, dataset, comparison_dataset=None, model=None, significant_features=(),
                 generate_data_profiles=False):
        self.id = None
        self.project, self.name, self.dataset = project, name, dataset
        self.comparison_dataset, self.model = comparison_dataset, model
        self.significant_features = list(significant_features)
        self.generate_data_profiles = generate_data_profiles
        self.pipeline_id = self.run_id = None
        self.stage, self.status = Stage.PRE_PRODUCTION, Status.INITIAL
        handle_event(Events.SNAPSHOT_CREATED, self)


@dataclasses.dataclass
class ScanResult:
    segments: list
    issues: list
    aggregate_issues: list
    metrics: dict


class Store:
    def __init__(self, entries):
        self.entries = entries

    def get(self, name, default=None):
        return self.entries.get(name, default)


@dataclasses.dataclass
class Pipeline:
    name: str
    state: object
    store: Store
    segments: list = dataclasses.field(default_factory=list)
    issues: list = dataclasses.field(default_factory=list)
    aggregates: list = dataclasses.field(default_factory=list)

    def get_segments(self):
        return self.segments

    def get_issues_output(self):
        return self.issues

    def get_aggregate_issues(self):
        return self.aggregates


def run_scan_class(snapshot, scan_type, work, name="scan_name"):
    """As a scan class's `scan` does: started, work, finished; a failure is recorded."""
    reference = {}
    handle_event(Events.SCAN_STARTED, snapshot, reference, scan_type)
    scan = reference["scan"]
    try:
        result = work()
    except BaseException:
        scan_failed(scan)
        raise
    handle_event(Events.SCAN_EXECUTION_FINISHED, snapshot, scan, result, name)
    return scan


def run_pipeline_scan(snapshot, scan_type, pipelines, name="scan_data_issues"):
    reference = {}
    handle_event(Events.SCAN_STARTED, snapshot, reference, scan_type)
    scan = reference["scan"]
    handle_event(Events.SCAN_FINISHED, snapshot, scan, pipelines, name)
    return scan
