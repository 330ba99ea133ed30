"""The scanner, tracer and scan-result contracts, and the scan error record."""

from pellar_navlet.engine.interfaces.scanner.code_scanner import AbstractCodeScanner, AbstractCodeTracer
from pellar_navlet.engine.interfaces.scanner.scan_results import AbstractCodeScannerResult, ScanExceptionDict

__all__ = ["AbstractCodeScanner", "AbstractCodeScannerResult", "AbstractCodeTracer", "ScanExceptionDict"]
