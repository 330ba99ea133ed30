import datetime
import socket
import sqlite3
import uuid

import pytest

from pellar_navlet.engine.db import db
from pellar_navlet.engine.db.models import TelemetryEvent

USER = uuid.UUID("12345678-1234-5678-1234-567812345678")
SESSION = uuid.UUID("87654321-4321-8765-4321-876543218765")


@pytest.fixture
def stored_events(tmp_path):
    """An engine database file holding three cached events; yields its path."""
    path = tmp_path / "engine.db"
    db._use_dsn(f"sqlite:///{path}")
    try:
        session = db.get_session()
        for second, label in enumerate(["first", "second", "third"]):
            session.add(TelemetryEvent(user_id=USER.bytes, session_id=SESSION.bytes, event_type="scan", label=label,
                                       timestamp=datetime.datetime(2024, 1, 2, 3, 4, second)))
        session.commit()
        session.close()
    finally:
        db._use_dsn("sqlite://")
    return path


def labels_in(path):
    with sqlite3.connect(path) as raw:
        return [row[0] for row in raw.execute("SELECT label FROM telemetry_event ORDER BY timestamp")]


class TestStoredTelemetryUpload:
    def test_stored_events_go_in_one_request_then_leave_the_table(self, start_daemon, stand_in_dashboard,
                                                                  stored_events):
        daemon = start_daemon(env={**stand_in_dashboard.env, "PELLAR_DSN": f"sqlite:///{stored_events}",
                                   "PELLAR_TOKEN": "run-token"})
        daemon.handshake()
        assert stand_in_dashboard.paths() == ["/api/login", "/api/activities"]
        [records] = stand_in_dashboard.bodies("/api/activities")
        assert [r["label"] for r in records] == ["first", "second", "third"]
        assert list(records[0]) == ["userIndentifier", "sessionID", "eventType", "label", "timestamp", "accessToken"]
        assert {r["accessToken"] for r in records} == {"run-token"}
        assert records[0]["timestamp"] == "2024-01-02T03:04:00"
        assert stand_in_dashboard.headers("/api/activities")[0]["Authorization"] == "Bearer session-key-1"
        assert labels_in(stored_events) == []

    def test_a_refused_upload_keeps_the_events_for_the_next_start(self, start_daemon, stand_in_dashboard,
                                                                  stored_events):
        stand_in_dashboard.answer("/api/activities", (401, {}))
        daemon = start_daemon(env={**stand_in_dashboard.env, "PELLAR_DSN": f"sqlite:///{stored_events}"})
        daemon.handshake()
        assert labels_in(stored_events) == ["first", "second", "third"]

        daemon.send({"action": "exit"})
        assert daemon.wait() == 0
        again = start_daemon(env={**stand_in_dashboard.env, "PELLAR_DSN": f"sqlite:///{stored_events}"})
        again.handshake()
        assert len(stand_in_dashboard.bodies("/api/activities")[-1]) == 3
        assert labels_in(stored_events) == []

    def test_a_dashboard_that_is_down_gets_nothing_and_the_daemon_serves(self, start_daemon, stored_events):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            down = f"http://127.0.0.1:{s.getsockname()[1]}"
        daemon = start_daemon(env={"DASHBOARD_BASE_URL": down, "DASHBOARD_EMAIL": "a@b", "DASHBOARD_PASSWORD": "p",
                                   "PELLAR_DSN": f"sqlite:///{stored_events}"})
        assert daemon.handshake() == {"type": "pong", "result": None}
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}
        assert labels_in(stored_events) == ["first", "second", "third"]

    def test_no_stored_events_means_no_request(self, start_daemon, stand_in_dashboard, tmp_path):
        daemon = start_daemon(env={**stand_in_dashboard.env, "PELLAR_DSN": f"sqlite:///{tmp_path / 'empty.db'}"})
        daemon.handshake()
        assert stand_in_dashboard.paths() == []

    def test_without_a_dashboard_the_events_stay_unread(self, start_daemon, stand_in_dashboard, stored_events):
        daemon = start_daemon(env={"PELLAR_DSN": f"sqlite:///{stored_events}"})
        daemon.handshake()
        assert labels_in(stored_events) == ["first", "second", "third"]


class TestErrorReports:
    def test_start_up_failure_is_reported_with_the_record(self, start_daemon, stand_in_dashboard, tmp_path):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        port = blocker.getsockname()[1]
        try:
            daemon = start_daemon(extra_args=["--publish-port", str(port)],
                                  env={**stand_in_dashboard.env, "PELLAR_DSN": f"sqlite:///{tmp_path / 'e.db'}"})
            assert daemon.wait() == 1
        finally:
            blocker.close()
        [record] = stand_in_dashboard.bodies("/api/daemon_errors")
        assert list(record) == ["userId", "sessionId", "errorMessage", "eventType", "label"]
        assert record["errorMessage"] == "ZMQError: Address already in use"
        assert (record["eventType"], record["label"]) == ("main", "")
        assert uuid.UUID(record["userId"]) and len(record["userId"]) == 36
        assert str(uuid.UUID(record["sessionId"])) == record["sessionId"]
        assert stand_in_dashboard.headers("/api/daemon_errors")[0]["Authorization"] == "Bearer session-key-1"

    def test_an_unreachable_dashboard_does_not_replace_the_start_up_error(self, start_daemon, tmp_path):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            down = f"http://127.0.0.1:{s.getsockname()[1]}"
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        try:
            daemon = start_daemon(extra_args=["--publish-port", str(blocker.getsockname()[1])],
                                  env={"DASHBOARD_BASE_URL": down, "DASHBOARD_EMAIL": "a@b", "DASHBOARD_PASSWORD": "p",
                                       "PELLAR_DSN": f"sqlite:///{tmp_path / 'e.db'}"})
            assert daemon.wait() == 1
        finally:
            blocker.close()
        assert "ZMQError: Address already in use" in daemon.stderr()


class TestAnonymousIdAtStart:
    def test_a_damaged_key_file_gives_a_random_id_and_the_daemon_starts(self, start_daemon, tmp_path):
        config = tmp_path / "home" / "config" / "pellar_navlet"
        config.mkdir(parents=True)
        (config / "anonymous-id.key").write_text("damaged")
        daemon = start_daemon(env={"PELLAR_DSN": f"sqlite:///{tmp_path / 'e.db'}"})
        assert daemon.handshake() == {"type": "pong", "result": None}
        daemon.send({"action": "exit"})
        assert daemon.wait() == 0
        assert "Unable to derive the anonymous user id" in daemon.stderr()
