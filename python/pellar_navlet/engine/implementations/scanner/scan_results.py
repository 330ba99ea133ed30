"""The result of one scan: its states, their lookups, pruning, candidates and lineage."""

from pellar_navlet._native.engine.implementations.scanner.scan_results import CodeScannerResult

__all__ = ["CodeScannerResult"]
