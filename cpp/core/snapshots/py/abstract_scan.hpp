#pragma once

#include <new>

#include "common/py/abstract_members.hpp"
#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The scan contract (module core.snapshots.snapshot_scans.abstract_scan): scan classes are
// real Python classes of class-level operations; `scan` runs the invoked class between the
// scan events of the library's bus and answers the result as three frames.

inline constexpr const char* kAbstractScanModule = "pellar_navlet.core.snapshots.snapshot_scans.abstract_scan";
inline constexpr const char* kScanResultsModule = "pellar_navlet.core.snapshots.snapshot_scans.scan_results";
inline constexpr const char* kScanTypesModule = "pellar_navlet.core.snapshots.types";

/// The enumeration SnapshotScanType: members equal to the text stored for them.
nb::object make_snapshot_scan_type();

/// SCAN_TYPE_MAP: the stored text of each grouped scan kind to its group.
nb::dict scan_type_map();

/// One record per scan operation of a snapshot (operation, scan_type, scan_name, module,
/// class_name, comparison), in the registry's order.
nb::list scan_row_records();

/// The immutable four-field record ScanResult (a named tuple).
nb::object make_scan_result_type();

/// The type alias ScanResultDataframes (three frames).
nb::object make_scan_result_dataframes_alias();

/// The base of every snapshot scan (bound as AbstractSnapshotScan): a class of class-level
/// operations. A scan's operations are looked up on the invoked class, so that a Python
/// subclass, or a patch of the class, replaces any of them; an instance is refused while
/// an abstract operation is left.
struct AbstractSnapshotScan {
  static constexpr const char* kDoc =
      "The base of every snapshot scan: a class of class-level operations that is never instantiated. "
      "`scan` runs the class's `execute` between the scan events and answers three frames.";
};

/// `scan` and the five abstract operations of the bound base class `cls`.
void add_abstract_scan_operations(nb::handle cls);

/// A bound scan class (deriving from `Base...`), documented with `doc`: its instances are
/// refused while an abstract operation is left.
template <class Scan, class... Base>
nb::class_<Scan, Base...> bind_scan_class(nb::handle scope, const char* name, const char* doc = Scan::kDoc) {
  nb::class_<Scan, Base...> cls(scope, name, doc);
  cls.def("__init__", [](nb::pointer_and_handle<Scan> self) {
    common::py::ensure_concrete(self.h);
    new (self.p) Scan();
  });
  // None left abstract until the class declares some, as abc answers for a concrete class.
  cls.attr("__abstractmethods__") = nb::frozenset();
  return cls;
}

/// One frame of result records: a row per record, a column per field in field order; a
/// measure or metric is shown by its name. An empty list gives the columns of `record_type`.
nb::object records_frame(nb::handle records, nb::handle record_type = nb::handle());

/// The three frames of a scan's segments, issues and aggregates; each keeps its columns
/// when it has no rows.
nb::object result_frames(nb::handle segments, nb::handle issues, nb::handle aggregates);

/// `output_to_dataframe(output)`: the segments, issues and aggregates as three frames.
nb::object output_to_dataframe(nb::handle output);

/// The scan run of the contract for `cls`.
nb::object run_scan(nb::handle cls, nb::handle snapshot, nb::kwargs kwargs);

/// Where the scans meet the event bus: an `Events` member raised with its arguments, and
/// a stored scan whose run raised marked FAILED with its end time.
void raise_scan_event(const char* member, nb::handle args);
void mark_scan_failed(nb::handle scan_record);

/// A member of SnapshotScanType by name.
nb::object scan_type_member(const char* name);

}  // namespace pellar::core::snapshots::py
