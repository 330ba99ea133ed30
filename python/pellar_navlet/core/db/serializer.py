"""The writer of the library database's JSON columns."""

from pellar_navlet._native.core.db.serializer import (
    NumpyJsonEncoder,
    _walk_object_for_floats,
    json_serializer,
    substitute_named_floats,
)

__all__ = ["NumpyJsonEncoder", "json_serializer", "substitute_named_floats"]
