"""The scanner implementations: the result store of one scan."""

from pellar_navlet.engine.implementations.scanner.scan_results import CodeScannerResult

__all__ = ["CodeScannerResult"]
