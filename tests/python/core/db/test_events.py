"""The in-process event bus: members, dispatch order, weak and global handlers, nesting."""

import gc

import pytest

import pellar_navlet.core.db  # noqa: F401  (loading the package registers the database handlers)
from pellar_navlet.core.db import events
from pellar_navlet.core.db.events import Events, add_global_handler, handle_event, register_handler, remove_global_handler

MEMBERS = [
    ("PROJECT_CREATED", "project-created"), ("PROJECT_UPDATED", "project-updated"),
    ("PROJECT_KPIS_UPDATED", "project-kpis-updated"), ("DB_RECORD_CREATED", "db-record-created"),
    ("VALIDATE_PERMISSIONS_TO_RUN_PIPELINE", "validate-permissions-to-run-pipeline"),
    ("SNAPSHOT_CREATED", "snapshot-created"), ("SCAN_STARTED", "scan-started"), ("SCAN_FINISHED", "scan-finished"),
    ("SCAN_EXECUTION_FINISHED", "scan-execution-finished"), ("SUMMARY_CREATED", "summary-created"),
    ("DATA_PROFILE_CREATED", "data-profile-created"), ("DATASET_CREATED", "dataset-created"),
    ("_TEST", "test-event"), ("_TEST2", "test-event-2"),
]


class Recorder:
    def __init__(self, name, calls):
        self.name, self.calls = name, calls

    def __call__(self, *args):
        self.calls.append((self.name, args))


def test_the_fourteen_members_carry_their_texts_and_are_not_equal_to_them():
    assert [(m.name, m.value) for m in Events] == MEMBERS
    assert Events.SCAN_STARTED != "scan-started"
    assert Events.__module__ == "pellar_navlet.core.db.events"


def test_loading_the_package_binds_each_event_to_its_handlers_in_table_order():
    names = {event.name: [getattr(h, "__name__", None) for h in entries]
             for event, entries in events.EVENT_HANDLERS.items() if event.name[0] != "_"}
    # The snapshot is stored last: a summary that cannot be written leaves no snapshot behind.
    assert names["SNAPSHOT_CREATED"] == ["record_distributions", "record_dataprofile", "store_created_snapshot"]
    assert names["DB_RECORD_CREATED"] == names["SUMMARY_CREATED"] == ["push_content_to_dashboard"]
    assert names["SCAN_FINISHED"] == ["scan_finished"] and names["DATASET_CREATED"] == ["store_created_dataset"]
    from pellar_navlet.core.db.handlers import register_db_handlers
    register_db_handlers()
    assert len(events.EVENT_HANDLERS[Events.SNAPSHOT_CREATED]) == 3


def test_a_raise_without_handlers_creates_the_empty_entry_and_does_nothing():
    events.EVENT_HANDLERS.pop(Events._TEST2, None)
    handle_event(Events._TEST2)
    assert list(events.EVENT_HANDLERS[Events._TEST2]) == []


def test_handlers_run_once_in_registration_order_then_globals_with_the_member_first():
    calls = []
    first, second, everything = Recorder("first", calls), Recorder("second", calls), Recorder("global", calls)
    register_handler(Events._TEST, first)
    register_handler(Events._TEST, second)
    register_handler(Events._TEST, first)
    add_global_handler(everything)
    try:
        handle_event(Events._TEST, 1, "x")
        handle_event(Events._TEST2)
    finally:
        assert remove_global_handler(everything) is True
        assert remove_global_handler(everything) is False
    assert calls == [("first", (1, "x")), ("second", (1, "x")), ("global", (Events._TEST, 1, "x")),
                     ("global", (Events._TEST2,))]


def test_a_destroyed_handler_drops_out_silently():
    calls = []
    handler = Recorder("gone", calls)
    register_handler(Events._TEST2, handler)
    del handler
    gc.collect()
    handle_event(Events._TEST2, 1)
    assert calls == []


def test_a_failing_handler_ends_the_raise_and_skips_the_rest():
    calls = []

    def failing(*args):
        raise LookupError("stop")

    later, everything = Recorder("later", calls), Recorder("global", calls)
    register_handler(Events._TEST2, failing)
    register_handler(Events._TEST2, later)
    add_global_handler(everything)
    try:
        with pytest.raises(LookupError, match="stop"):
            handle_event(Events._TEST2)
    finally:
        remove_global_handler(everything)
    assert calls == []
    del failing, later
    gc.collect()


def test_a_nested_raise_is_dispatched_completely_before_the_next_handler_and_may_register_handlers():
    calls = []
    inner, outer_second, everything = Recorder("inner", calls), Recorder("outer-second", calls), Recorder("g", calls)
    late = Recorder("late", calls)

    def outer_first():
        calls.append(("outer-first", ()))
        register_handler(Events._TEST, late)
        handle_event(Events._TEST2, "nested")

    events.EVENT_HANDLERS.pop(Events._TEST, None)
    events.EVENT_HANDLERS.pop(Events._TEST2, None)
    register_handler(Events._TEST, outer_first)
    register_handler(Events._TEST, outer_second)
    register_handler(Events._TEST2, inner)
    add_global_handler(everything)
    try:
        handle_event(Events._TEST)
    finally:
        remove_global_handler(everything)
    assert calls == [("outer-first", ()), ("inner", ("nested",)), ("g", (Events._TEST2, "nested")),
                     ("outer-second", ()), ("g", (Events._TEST,))]
    events.EVENT_HANDLERS.pop(Events._TEST, None)
    events.EVENT_HANDLERS.pop(Events._TEST2, None)
