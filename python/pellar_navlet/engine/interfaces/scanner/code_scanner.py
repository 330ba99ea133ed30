"""The scan entry point and the in-process tracer contracts."""

from pellar_navlet._native.engine.interfaces.scanner.code_scanner import AbstractCodeScanner, AbstractCodeTracer

__all__ = ["AbstractCodeScanner", "AbstractCodeTracer"]
