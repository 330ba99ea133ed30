"""The tracer that runs code under the native trace hook."""

from pellar_navlet._native.engine.implementations.scanner import (
    TraceHook,
    TracerScannerImplementation,
    UnstructuredTarget,
)

__all__ = ["TraceHook", "TracerScannerImplementation", "UnstructuredTarget"]
