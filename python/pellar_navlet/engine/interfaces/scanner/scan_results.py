"""The scan-result contract and the scan error record."""

from pellar_navlet._native.engine.interfaces.scanner.scan_results import (
    AbstractCodeScannerResult,
    ScanExceptionDict,
    exception_to_json,
)

__all__ = ["AbstractCodeScannerResult", "ScanExceptionDict", "exception_to_json"]
