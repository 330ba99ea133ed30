#pragma once

#include <span>

namespace pellar::core::snapshots {

// The kinds of scan a snapshot runs, as the library's SnapshotScanType lists them: each
// member's name and the text stored for it.

/// One kind of scan: its member name and its stored text.
struct ScanTypeEntry {
  const char* name;
  const char* value;
};

/// Every kind, in the order the enumeration lists them.
std::span<const ScanTypeEntry> scan_types();

}  // namespace pellar::core::snapshots
