#include "core/db/scan_results.hpp"

namespace pellar::core::db {

void delete_scan_results(common::sql::Session& session, const std::string& scan_id) {
  // Issues go before the segments they name, and segments last: no row is left pointing at
  // a segment that is gone.
  for (const char* statement : {"DELETE FROM issue WHERE scan_id = ?", "DELETE FROM issueaggregate WHERE scan_id = ?",
                                "DELETE FROM metric WHERE scan_id = ?", "DELETE FROM segment WHERE scan_id = ?"}) {
    session.execute(statement, {scan_id});
  }
}

}  // namespace pellar::core::db
