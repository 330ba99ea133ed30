"""Raw metrics of one data frame and the differences between a child frame and its parent's."""

from pellar_navlet._native.engine.rca.data_diff import DataDifferential

__all__ = ["DataDifferential"]
