#pragma once

#include <string>

#include "common/sql/session.hpp"

namespace pellar::core::db {

// The rows a scan's results are stored in: its issues, issue aggregates, metrics and
// segments, each row keyed to the scan by `scan_id`.

/// Deletes every stored result row of the scan `scan_id`, in the session's transaction
/// (the caller commits). The id is bound, never written into the statement.
void delete_scan_results(common::sql::Session& session, const std::string& scan_id);

}  // namespace pellar::core::db
