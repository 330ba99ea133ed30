"""The dashboard client."""

from pellar_navlet.engine.client.http_client import send_user_telemetry_to_dashboard

__all__ = ["send_user_telemetry_to_dashboard"]
