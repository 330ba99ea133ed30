"""The concrete data states; the Polars, Spark and TensorFlow kinds exist only when their library was found."""

from pellar_navlet._native.engine.entities.scanner.datastate_objects import *  # noqa: F403 (the kinds found at load)
from pellar_navlet._native.engine.entities.scanner.datastate_objects import __all__  # noqa: F401
