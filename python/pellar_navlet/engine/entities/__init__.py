"""The records of what the engine finds in user code, of tests and of root-cause analyses, and the
error their validation raises."""

from pellar_navlet._native.engine.entities import ValidationError

__all__ = ["ValidationError"]
