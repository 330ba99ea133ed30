"""The code scanner: runs a script or cell under the native trace hook and records its states in a result store."""

from pellar_navlet.engine.implementations.scanner.ast_parser import AstParser
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.scan_results import CodeScannerResult

__all__ = ["AstParser", "CodeScannerResult", "DebuggerCodeScanner"]
