#include "core/db/scan_results.hpp"

#include <algorithm>

namespace pellar::core::db {

void delete_scan_results(common::sql::Session& session, const std::string& scan_id) {
  // Issues go before the segments they name, and segments last: no row is left pointing at
  // a segment that is gone.
  for (const char* statement : {"DELETE FROM issue WHERE scan_id = ?", "DELETE FROM issueaggregate WHERE scan_id = ?",
                                "DELETE FROM metric WHERE scan_id = ?", "DELETE FROM segment WHERE scan_id = ?"}) {
    session.execute(statement, {scan_id});
  }
}

std::string segment_tag_text(std::vector<std::string> tags) {
  if (tags.empty()) return "::";
  std::sort(tags.begin(), tags.end());
  std::string text = ":";
  for (const std::string& tag : tags) {
    text += tag;
    text += ':';
  }
  return text;
}

}  // namespace pellar::core::db
