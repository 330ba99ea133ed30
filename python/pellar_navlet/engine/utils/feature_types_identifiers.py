"""Detectors of identifier and date columns."""

from pellar_navlet._native.engine.utils.feature_types_identifiers import (
    check_all_elements_unique,
    check_collection_not_null,
    is_datetime,
    is_id,
    is_integer_id,
    is_sha_256,
    is_sha_512,
    is_uuid,
)

__all__ = [
    "check_all_elements_unique",
    "check_collection_not_null",
    "is_datetime",
    "is_id",
    "is_integer_id",
    "is_sha_256",
    "is_sha_512",
    "is_uuid",
]
