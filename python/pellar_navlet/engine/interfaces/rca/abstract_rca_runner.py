"""The RCA runner contract."""

from pellar_navlet._native.engine.interfaces.rca.abstract_rca_runner import AbstractRCARunner

__all__ = ["AbstractRCARunner"]
