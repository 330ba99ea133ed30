"""Stand-ins for the handlers of the scan events that a scan run raises, and a snapshot
holding the fields that scans read."""

import logging

import pytest

from pellar_navlet.core.db.events import EVENT_HANDLERS, Events, register_handler
from pellar_navlet.core.db.models import Scan, ScanStatus


@pytest.fixture(autouse=True)
def default_root_logging():
    """Python's default root level for every scan test: importing the engine package sets the
    root logger to INFO for the daemon, and a worker that ran an engine test before would let
    the scans' info messages (and the values they format) run where the native roads are
    watched for Python frames."""
    root = logging.getLogger()
    level = root.level
    root.setLevel(logging.WARNING)
    yield
    root.setLevel(level)


class StandInScanRecord:
    """What a test reads of a run's scan: the scan record (`stored`, which the library's own
    failure handler marks and stores), the scan type and the result the finish stand-in
    received; FAILED once the record is marked failed."""

    def __init__(self, stored, snapshot, scan_type):
        self.stored = stored
        self.snapshot = snapshot
        self.scan_type = scan_type
        self.result = None
        self._status = "STARTED"

    @property
    def status(self):
        return "FAILED" if self.stored.status is ScanStatus.FAILED else self._status


class StandInBus:
    """Stands in for the handlers of the scan events on the library's event bus: the start
    handler puts a new scan record in scan_ref unless told not to, and the finish handler
    checks the metrics and completes the scan without storing its result. A failed run is
    marked by the library's own handler, in the test process's private database."""

    def __init__(self, fill_scan_ref=True, finish_error=None):
        self.events = []
        self.records = []
        self.fill_scan_ref = fill_scan_ref
        self.finish_error = finish_error
        # Held here: the bus keeps its handlers weakly.
        self.on_started = lambda *args: self.handle_event("scan-started", *args)
        self.on_finished = lambda *args: self.handle_event("scan-execution-finished", *args)

    @property
    def failed(self):
        return [record for record in self.records if record.status == "FAILED"]

    def handle_event(self, event, *args):
        self.events.append((event, args))
        if event == "scan-started" and self.fill_scan_ref:
            snapshot, scan_ref, scan_type = args
            scan_ref["scan"] = Scan(status=ScanStatus.STARTED)
            self.records.append(StandInScanRecord(scan_ref["scan"], snapshot, scan_type))
        if event == "scan-execution-finished":
            if self.finish_error is not None:
                raise self.finish_error
            _, stored, result, _ = args
            for name, value in result.metrics.items():
                if not isinstance(value, float):
                    raise ValueError(f"Metric {name} has unknown value: {value!r} (expected float or tuple)")
            record = next(record for record in self.records if record.stored is stored)
            record.result = result
            record._status = "COMPLETED"


@pytest.fixture
def bus(monkeypatch):
    stand_in = StandInBus()
    for event, handler in ((Events.SCAN_STARTED, stand_in.on_started),
                           (Events.SCAN_EXECUTION_FINISHED, stand_in.on_finished),
                           (Events.DB_RECORD_CREATED, None)):
        monkeypatch.setitem(EVENT_HANDLERS, event, [])
        if handler is not None:
            register_handler(event, handler)
    return stand_in


class StandInSnapshot:
    """The fields a scan reads of a snapshot."""

    def __init__(self, dataset=None, comparison_dataset=None, model=None, bias_params=None):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.model = model
        self.bias_params = bias_params
        self.id = "snapshot-1"


@pytest.fixture
def make_snapshot():
    return StandInSnapshot
