"""The code scanner: runs a script or cell under the native trace hook and records its states."""

from pellar_navlet.engine.implementations.scanner.ast_parser import AstParser
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

__all__ = ["AstParser", "DebuggerCodeScanner"]
