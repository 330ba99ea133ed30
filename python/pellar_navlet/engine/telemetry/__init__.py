"""Usage telemetry: the reporting interface, the dashboard sender, its event record and the anonymous user id."""

from pellar_navlet.engine.telemetry.base_telemetry import BaseTelemetry
from pellar_navlet.engine.telemetry.metrics import Event, Metric
from pellar_navlet.engine.telemetry.telemetry import Telemetry
from pellar_navlet.engine.telemetry.utils import get_anonymous_user_id

__all__ = ["BaseTelemetry", "Event", "Metric", "Telemetry", "get_anonymous_user_id"]
