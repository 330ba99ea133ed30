import logging
import sqlite3
import uuid

import pytest

from pellar_navlet.engine.db import db
from pellar_navlet.engine.telemetry import BaseTelemetry, Event, Telemetry

LOGGER = "pellar_navlet.engine.telemetry.telemetry"
USER = uuid.UUID("12345678-1234-5678-1234-567812345678")
SESSION = uuid.UUID("87654321-4321-8765-4321-876543218765")


@pytest.fixture
def telemetry():
    return Telemetry(pellar_token="token-7", session_id=SESSION, user_id=USER)


@pytest.fixture
def debug_lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)

    def lines():
        found = [r.getMessage() for r in caplog.records if r.name == LOGGER]
        caplog.clear()
        return found

    return lines


def stored(session):
    return [(row.event_type, row.label) for row in Telemetry(pellar_token="", session_id=SESSION,
                                                                user_id=USER).select_all(session)]


class TestSender:
    def test_identity_and_constants(self, telemetry):
        assert (telemetry.user_id, telemetry.session_id) == (USER, SESSION)
        assert (Telemetry.HTTP_OK, Telemetry.HTTP_UNAUTHORISED) == (200, 401)
        assert telemetry._session_key is None and telemetry.metrics == [] and telemetry.metrics is telemetry.metrics
        assert isinstance(telemetry, BaseTelemetry)
        assert telemetry.logger.name == LOGGER

    def test_first_event_logs_in_and_later_events_reuse_the_key(self, telemetry, dashboard, engine_db,
                                                                 debug_lines):
        telemetry.event(event_type="scan", label="")
        first = debug_lines()
        telemetry.event(event_type="test", label="drift")
        second = debug_lines()

        assert first[:2] == ["Logging into telemetry dashboard.", "Obtained Session Key"]
        assert first[-1] == "Telemetry event successfully sent to dashboard."
        assert second[0] == "Obtained Session Key" and "Logging into telemetry dashboard." not in second
        assert not any("session-key-1" in line for line in first + second)
        assert dashboard.paths() == ["/api/login", "/api/activities", "/api/activities"]
        assert dashboard.bodies("/api/login") == [{"email": "daemon@example.org", "password": "s3cret-pass"}]
        assert [h["Authorization"] for h in dashboard.headers("/api/activities")] == ["Bearer session-key-1"] * 2
        record = dashboard.bodies("/api/activities")[0]
        assert list(record) == ["userIndentifier", "timestamp", "sessionID", "accessToken", "eventType", "label"]
        assert (record["userIndentifier"], record["sessionID"], record["accessToken"]) == (
            str(USER), str(SESSION), "token-7")
        assert (record["eventType"], record["label"]) == ("scan", "")
        assert record["timestamp"].endswith("+00:00")
        assert stored(engine_db) == []

    def test_refused_login_stores_the_event_and_the_next_event_tries_again(self, telemetry, dashboard, engine_db,
                                                                           debug_lines):
        dashboard.answer("/api/login", (403, {}))
        telemetry.event(event_type="scan", label="")
        assert "Unable to get valid telemetry key. Caching telemetry event." in debug_lines()
        assert dashboard.paths() == ["/api/login"]
        assert stored(engine_db) == [("scan", "")]

        telemetry.event(event_type="scan", label="again")
        assert dashboard.paths() == ["/api/login", "/api/login", "/api/activities"]
        assert stored(engine_db) == [("scan", "")]

    @pytest.mark.parametrize("second_upload, kept", [(201, []), (401, [("test", "a")])])
    def test_401_leads_to_one_new_login_and_one_more_upload(self, telemetry, dashboard, engine_db, debug_lines,
                                                            second_upload, kept):
        telemetry.event(event_type="scan", label="")
        dashboard.answer("/api/login", (200, {"accessToken": "session-key-2"}))
        dashboard.answer("/api/activities", (401, {}), (second_upload, {}))
        debug_lines()
        telemetry.event(event_type="test", label="a")
        assert "Access key not authorized. Obtaining new session key" in debug_lines()
        assert dashboard.paths() == ["/api/login", "/api/activities", "/api/activities", "/api/login",
                                     "/api/activities"]
        assert dashboard.headers("/api/activities")[-1]["Authorization"] == "Bearer session-key-2"
        assert telemetry._session_key == "session-key-2"
        assert stored(engine_db) == kept

    def test_second_upload_after_401_goes_without_a_key_when_the_new_login_fails(self, telemetry, dashboard,
                                                                                  engine_db):
        telemetry._session_key = "expired"
        dashboard.answer("/api/activities", (401, {}), (201, {}))
        dashboard.answer("/api/login", (500, {}))
        telemetry.event(event_type="scan", label="")
        assert dashboard.paths() == ["/api/activities", "/api/login", "/api/activities"]
        assert "Authorization" not in dashboard.headers("/api/activities")[-1]
        assert stored(engine_db) == []

    @pytest.mark.parametrize("status, body, kept", [
        (200, {"ok": 1}, []),
        (201, b"", []),
        (201, b"stored, not JSON", []),
        (500, {"error": "boom"}, [("scan", "")]),
    ])
    def test_answer_statuses(self, telemetry, dashboard, engine_db, debug_lines, status, body, kept):
        dashboard.answer("/api/activities", (status, body))
        telemetry.event(event_type="scan", label="")
        lines = debug_lines()
        assert stored(engine_db) == kept
        if kept:
            assert lines[-1] == "Unable to send event to dashboard. Caching telemetry event."
        else:
            assert lines[-1] == "Telemetry event successfully sent to dashboard."

    def test_unreachable_dashboard_stores_the_event_and_keeps_the_key(self, telemetry, dashboard_down, engine_db):
        telemetry._session_key = "held"
        telemetry.event(event_type="scan", label="")
        assert telemetry._session_key == "held"
        assert stored(engine_db) == [("scan", "")]

    def test_without_a_dashboard_nothing_is_sent_or_kept(self, telemetry, engine_db):
        telemetry.event(event_type="scan", label="")
        assert telemetry.metrics == [] and stored(engine_db) == []
        assert telemetry.get_session_key() is None


class TestCache:
    def test_failed_database_write_keeps_the_event_in_memory_until_the_next_event(self, telemetry, dashboard,
                                                                                   tmp_path, engine_db):
        db._use_dsn(f"sqlite:///{tmp_path / 'missing' / 'engine.db'}")
        dashboard.answer("/api/login", (403, {}))
        telemetry.event(event_type="scan", label="")
        assert [(e.event_type, e.label) for e in telemetry.metrics] == [("scan", "")]

        db._use_dsn(f"sqlite:///{tmp_path / 'engine.db'}")
        telemetry.event(event_type="test", label="t")
        assert telemetry.metrics == []
        assert stored(db.get_session()) == [("scan", "")]

    def test_save_all_writes_the_whole_cache_in_one_commit(self, telemetry, engine_db):
        events = [Event(event_type="scan", label=str(i), user_id=USER, session_id=SESSION,
                        timestamp=__import__("datetime").datetime(2024, 1, 2, 3, 4, i), pellar_token="")
                  for i in range(3)]
        telemetry.metrics.extend(events)
        telemetry.save_all()
        assert telemetry.metrics == []
        assert stored(engine_db) == [("scan", "0"), ("scan", "1"), ("scan", "2")]

    def test_save_all_with_an_empty_cache_takes_no_session(self, telemetry, tmp_path):
        db._use_dsn(f"sqlite:///{tmp_path / 'missing' / 'engine.db'}")
        try:
            assert telemetry.save_all() is None
        finally:
            db._use_dsn("sqlite://")

    def test_a_duplicate_key_goes_to_memory(self, telemetry, engine_db):
        import datetime
        event = Event(event_type="scan", label="", user_id=USER, session_id=SESSION,
                      timestamp=datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc), pellar_token="")
        telemetry.save_or_cache_telemetry(event)
        telemetry.save_or_cache_telemetry(event)
        assert telemetry.metrics == [event]
        assert len(telemetry.select_all()) == 1

    def test_select_and_delete(self, telemetry, engine_db, tmp_path):
        assert telemetry.select_all() == []
        import datetime
        telemetry.save_or_cache_telemetry(Event(event_type="scan", label="", user_id=USER, session_id=SESSION,
                                                timestamp=datetime.datetime(2024, 1, 2), pellar_token="t"))
        rows = telemetry.select_all(engine_db)
        assert [(r.user_id, r.session_id, r.pellar_token) for r in rows] == [(USER.bytes, SESSION.bytes, None)]
        assert telemetry.delete_all() is None
        assert telemetry.select_all() == []

    def test_select_all_gives_none_when_the_read_fails(self, telemetry, tmp_path):
        path = tmp_path / "engine.db"
        db._use_dsn(f"sqlite:///{path}")
        try:
            db.get_session()
            with sqlite3.connect(path) as raw:
                raw.execute("DROP TABLE telemetry_event")
            assert telemetry.select_all() is None
            assert telemetry.delete_all() is None
        finally:
            db._use_dsn("sqlite://")


class TestInterface:
    def test_python_implementations_are_called_by_name(self):
        class Recorder(BaseTelemetry):
            def __init__(self):
                super().__init__()
                self.seen = []

            def event(self, event_type, label):
                self.seen.append((event_type, label))

        recorder = Recorder()
        recorder.event(event_type="test", label="alias")
        assert recorder.seen == [("test", "alias")]

    def test_the_interface_itself_has_no_event(self):
        with pytest.raises(Exception):
            BaseTelemetry().event("scan", "")
