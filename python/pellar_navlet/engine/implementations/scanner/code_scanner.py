"""The scanner of scripts and notebook cells."""

from pellar_navlet._native.engine.implementations.scanner import DebuggerCodeScanner

__all__ = ["DebuggerCodeScanner"]
