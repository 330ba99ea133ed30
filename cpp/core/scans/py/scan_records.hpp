#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::scans::py {

// The read-back records of stored scans (module core.scans): flat, immutable copies of
// the stored rows of a scan, its segments, issues and issue aggregates, for the user.

inline constexpr const char* kScansModule = "pellar_navlet.core.scans";

/// Makes the four record classes and `populate_record` in `module`.
void define_scan_records(nb::module_& module);

/// `populate_record(record_type, record, **extra_properties)`.
nb::object populate_record(nb::handle record_type, nb::handle record, nb::kwargs extra_properties);

/// `Scan.from_record(scan_record)`.
nb::object scan_from_record(nb::handle scan_record);

}  // namespace pellar::core::scans::py
