"""Detectors of identifier and date columns."""

from pellar_navlet._native.engine.utils.feature_types_identifiers import (
    is_datetime,
    is_id,
    is_integer_id,
    is_sha_256,
    is_sha_512,
    is_uuid,
)

__all__ = ["is_datetime", "is_id", "is_integer_id", "is_sha_256", "is_sha_512", "is_uuid"]
