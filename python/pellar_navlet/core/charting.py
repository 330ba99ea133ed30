"""Data profiles and summary histograms of datasets, stored once per dataset checksum."""

from pellar_navlet._native.core.charting import (
    create_data_profile_records,
    generate_data_profile,
    generate_summary_histograms,
    record_dataprofile,
    record_distributions,
    str_index,
)

__all__ = [
    "create_data_profile_records",
    "generate_data_profile",
    "generate_summary_histograms",
    "record_dataprofile",
    "record_distributions",
    "str_index",
]
