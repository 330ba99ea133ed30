"""The mixed-datatypes metric scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.mixed_datatypes_scan import MixedDatatypesMetricScan

__all__ = ["MixedDatatypesMetricScan"]
