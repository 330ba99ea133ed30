"""The tracer that runs code under the native trace hook."""

from pellar_navlet._native.engine.implementations.scanner import (
    TraceHook,
    TracerFuncType,
    TracerScannerImplementation,
    UnabletoGetSourceError,
    UnstructuredTarget,
)

__all__ = [
    "TraceHook",
    "TracerFuncType",
    "TracerScannerImplementation",
    "UnabletoGetSourceError",
    "UnstructuredTarget",
]
