#pragma once

#include <string>
#include <vector>

#include "common/sql/session.hpp"

namespace pellar::core::db {

// The rows a scan's results are stored in: its issues, issue aggregates, metrics and
// segments, each row keyed to the scan by `scan_id`.

/// Deletes every stored result row of the scan `scan_id`, in the session's transaction
/// (the caller commits). The id is bound, never written into the statement.
void delete_scan_results(common::sql::Session& session, const std::string& scan_id);

/// The text a segment row stores its tags in: the tags in ascending order (of their UTF-8
/// bytes, which is the order of their code points), each after a ":" and the last followed
/// by one (":a:b:"); "::" without a tag. Every process stores the same text for one set.
std::string segment_tag_text(std::vector<std::string> tags);

}  // namespace pellar::core::db
