import datetime
import json
import uuid

import pytest

from pellar_navlet.engine.db.models import TelemetryEvent
from pellar_navlet.engine.telemetry import Event, Metric

USER = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
SESSION = uuid.UUID("ffeeddcc-bbaa-9988-7766-554433221100")
UTC = datetime.timezone.utc


def make(label="", token="", timestamp=datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)):
    return Event(event_type="scan", label=label, user_id=USER, session_id=SESSION, timestamp=timestamp,
                 pellar_token=token)


class TestEvent:
    def test_dashboard_record_has_six_keys_in_order(self):
        assert make().to_json_dict() == {
            "userIndentifier": str(USER), "timestamp": "2024-01-02T03:04:05+00:00", "sessionID": str(SESSION),
            "accessToken": "", "eventType": "scan", "label": ""}
        assert list(make().to_json_dict()) == ["userIndentifier", "timestamp", "sessionID", "accessToken",
                                               "eventType", "label"]

    @pytest.mark.parametrize("microsecond, text", [(0, "2024-01-02T03:04:05+00:00"),
                                                   (120, "2024-01-02T03:04:05.000120+00:00")])
    def test_timestamp_fraction_only_when_not_zero(self, microsecond, text):
        event = make(timestamp=datetime.datetime(2024, 1, 2, 3, 4, 5, microsecond, tzinfo=UTC))
        assert event.to_json_dict()["timestamp"] == text

    def test_to_json_escapes_non_ascii_and_to_json_dict_keeps_it(self):
        event = make(label="caf\u00e9 \U0001f600")
        assert event.to_json_dict()["label"] == "caf\u00e9 \U0001f600"
        assert '"label": "caf\\u00e9 \\ud83d\\ude00"' in event.to_json()
        assert json.loads(event.to_json()) == event.to_json_dict()

    def test_to_model_gives_a_row_with_the_ids_bytes(self):
        row = make(token="t").to_model()
        assert isinstance(row, TelemetryEvent)
        assert (row.user_id, row.session_id, row.event_type, row.label) == (USER.bytes, SESSION.bytes, "scan", "")
        assert row.timestamp == datetime.datetime(2024, 1, 2, 3, 4, 5)

    def test_to_model_stores_other_zones_in_utc(self):
        zone = datetime.timezone(datetime.timedelta(hours=2))
        row = make(timestamp=datetime.datetime(2024, 1, 2, 5, 4, 5, tzinfo=zone)).to_model()
        assert row.timestamp == datetime.datetime(2024, 1, 2, 3, 4, 5)

    def test_to_dict_keeps_types(self):
        fields = make().to_dict()
        assert list(fields) == ["event_type", "label", "user_id", "session_id", "timestamp", "pellar_token"]
        assert fields["user_id"] == USER and isinstance(fields["timestamp"], datetime.datetime)

    def test_equality_mutability_and_no_type_checks(self):
        a, b = make(), make()
        assert a == b and isinstance(a, Metric)
        b.label = "other"
        assert a != b and b.label == "other"
        assert Event(1, 2, 3, 4, 5, 6) == Event(1, 2, 3, 4, 5, 6)
        assert a != "scan"
        with pytest.raises(TypeError):
            hash(a)

    def test_forms_need_their_types(self):
        with pytest.raises(AttributeError):
            Event("scan", "", "not-a-uuid", SESSION, datetime.datetime(2024, 1, 2), "").to_model()
