"""The factory that chooses a data state kind by the type of a user object."""

from pellar_navlet._native.engine.entities.scanner.datastate_factory import DataStateFactory, _StateParams, logger

__all__ = ["DataStateFactory", "_StateParams", "logger"]
