"""The scanner that follows code through the calling thread's profile hook."""

from pellar_navlet._native.engine.implementations.scanner import ProfilerScannerImplementation

__all__ = ["ProfilerScannerImplementation"]
