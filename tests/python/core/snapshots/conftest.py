"""Stand-ins for the event bus and the database handlers that a scan run talks to, and a
snapshot holding the fields that scans read."""

import sys
import types

import pytest


class StandInScanRecord:
    def __init__(self, snapshot, scan_type):
        self.snapshot = snapshot
        self.scan_type = scan_type
        self.status = "STARTED"
        self.result = None


class StandInBus:
    """Records every raised event; the start handler stores a scan record in scan_ref, the
    finish handler completes it, and scan_failed marks it FAILED."""

    def __init__(self, fill_scan_ref=True, finish_error=None):
        self.events = []
        self.records = []
        self.failed = []
        self.fill_scan_ref = fill_scan_ref
        self.finish_error = finish_error

    def handle_event(self, event, *args):
        self.events.append((event, args))
        if event == "scan-started" and self.fill_scan_ref:
            snapshot, scan_ref, scan_type = args
            record = StandInScanRecord(snapshot, scan_type)
            self.records.append(record)
            scan_ref["scan"] = record
        if event == "scan-execution-finished":
            if self.finish_error is not None:
                raise self.finish_error
            _, record, result, _ = args
            for name, value in result.metrics.items():
                if not isinstance(value, float):
                    raise ValueError(f"Metric {name} has unknown value: {value!r} (expected float or tuple)")
            record.result = result
            record.status = "COMPLETED"

    def scan_failed(self, record):
        record.status = "FAILED"
        self.failed.append(record)


@pytest.fixture
def bus(monkeypatch):
    stand_in = StandInBus()
    events = types.ModuleType("pellar_navlet.core.db.events")
    events.Events = types.SimpleNamespace(SCAN_STARTED="scan-started", SCAN_EXECUTION_FINISHED="scan-execution-finished")
    events.handle_event = lambda event, *args: stand_in.handle_event(event, *args)
    handlers = types.ModuleType("pellar_navlet.core.db.handlers")
    handlers.scan_failed = lambda record: stand_in.scan_failed(record)
    monkeypatch.setitem(sys.modules, "pellar_navlet.core.db.events", events)
    monkeypatch.setitem(sys.modules, "pellar_navlet.core.db.handlers", handlers)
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
