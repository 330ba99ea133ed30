#pragma once

#include <cstddef>
#include <string>

#include "common/sql/session.hpp"

namespace pellar::core::db {

// Which scans of a library database file are being written by a process that still runs.
//
// Each process that starts scans on a file keeps one writer file in the folder beside it
// ("<database>-writers"), named after its host and process id, locked (flock) for as long
// as the process lives and listing the ids of the scans it started. The kernel drops the
// lock when the process ends, however it ends: a writer file nobody holds belongs to a
// process that is gone, and those of its scans still STARTED never finish. The stored
// tables are untouched by this bookkeeping, so every reader of the database reads them
// as before.

/// Records that this process starts the scan `scan_id` on the database file `db_file`
/// (before the scan's row is committed: an id whose row never came is harmless).
/// Failures to keep the writer file are ignored: the scan is written all the same, it is
/// only not recovered should the process die.
void note_scan_writer(const std::string& db_file, const std::string& scan_id);

/// Marks FAILED, with an end time, every scan still STARTED whose writer no longer runs,
/// and removes those writers' files; returns how many scans it marked. Runs its own short
/// write transaction on `session`.
void fail_abandoned_scans(common::sql::Session& session, const std::string& db_file);

}  // namespace pellar::core::db
