"""The installation's anonymous user id."""

from pellar_navlet._native.engine.telemetry.utils import (
    _get_or_create_fallback_id,
    _get_stable_node,
    get_anonymous_user_id,
)

__all__ = ["get_anonymous_user_id"]
