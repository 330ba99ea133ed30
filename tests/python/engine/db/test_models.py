import datetime
import uuid

import pytest

from pellar_navlet.engine.db import db
from pellar_navlet.engine.db.models import Base, Config, ModelTestLogs, SchemaVersion, TelemetryEvent
from pellar_navlet.engine.implementations.db import SQLiteStorageTestLogs

T0 = datetime.datetime(2024, 1, 2, 3, 4, 5)


class TestConfig:
    def test_get_and_set(self, engine_db):
        assert Config.get(engine_db, "missing") is None
        Config.set(engine_db, "k", "one")
        Config.set(engine_db, "k", "two")
        assert Config.get(engine_db, "k") == "two"
        assert Config.get(engine_db, "K") is None
        Config.set(engine_db, "k", None)
        assert Config.get(engine_db, "k") is None
        assert Config.get_current_project_id(engine_db) is None

    def test_set_commits_what_is_pending_in_the_session(self, engine_db):
        engine_db.add(ModelTestLogs(test_name="pending", test_started=T0, test_finished=T0))
        Config.set(engine_db, "k", "v")
        engine_db.rollback()
        assert [row.test_name for row in SQLiteStorageTestLogs(engine_db).get()] == ["pending"]

    def test_the_installation_id_is_a_time_based_uuid(self, engine_db):
        stored = Config.get(engine_db, Config.UUID)
        assert uuid.UUID(stored).version == 1 and len(stored) == 36

    def test_text_forms(self):
        assert str(Config(key="uuid", value="abc")) == "<PELLAR:Config uuid=abc>"
        assert (Config.CURRENT_PROJECT, Config.UUID, Config.TELEMETRY_ENABLED) == (
            "current-project", "uuid", "telemetry-enabled")
        assert all(issubclass(cls, Base) for cls in (Config, ModelTestLogs, SchemaVersion, TelemetryEvent))


class TestRecords:
    def test_test_log_record(self):
        row = ModelTestLogs(run_id=bytes(16), test_name="z", test_params={"a": 1}, test_started=T0,
                            test_finished=T0.replace(microsecond=120), result=[1])
        assert row.to_json() == {
            "run_id": "00000000-0000-0000-0000-000000000000", "test_name": "z", "test_params": {"a": 1},
            "test_started": "2024-01-02 03:04:05.000000",
            "test_finished": "2024-01-02 03:04:05.000120", "result": [1], "project": None, "pipeline": None}
        assert list(row.to_json()) == ["run_id", "test_name", "test_params", "test_started", "test_finished",
                                       "result", "project", "pipeline"]

    def test_a_missing_time_is_written_as_null(self):
        record = ModelTestLogs(test_name="x", test_started=T0).to_json()
        assert (record["test_started"], record["test_finished"]) == ("2024-01-02 03:04:05.000000", None)
        assert ModelTestLogs(test_name="x").to_json()["test_started"] is None

    def test_rows_added_without_an_id_get_different_ids(self, engine_db):
        first, second = ModelTestLogs(test_started=T0, test_finished=T0), ModelTestLogs(test_started=T0, test_finished=T0)
        engine_db.add(first)
        engine_db.add(second)
        engine_db.commit()
        assert len(first.run_id) == 16 and first.run_id != second.run_id

    def test_telemetry_event_record_and_key(self, engine_db):
        user, session = uuid.uuid4().bytes, uuid.uuid4().bytes
        event = TelemetryEvent(user_id=user, session_id=session, timestamp=T0, event_type="scan", label="",
                               pellar_token="tok")
        assert list(event.to_json()) == ["userIndentifier", "sessionID", "eventType", "label", "timestamp",
                                         "accessToken"]
        assert event.to_json()["timestamp"] == "2024-01-02T03:04:05"
        engine_db.add(event)
        engine_db.commit()
        with pytest.raises(db.DatabaseError, match="UNIQUE"):
            engine_db.add(TelemetryEvent(user_id=user, session_id=session, timestamp=T0))
        engine_db.rollback()
