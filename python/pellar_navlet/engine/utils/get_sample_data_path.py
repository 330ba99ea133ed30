"""The data folders packaged inside pellar_navlet."""

from pellar_navlet._native.engine.utils.get_sample_data_path import _get_sample_data_path

__all__ = ["_get_sample_data_path"]
