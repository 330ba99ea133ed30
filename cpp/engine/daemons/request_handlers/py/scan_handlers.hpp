#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

/// The "scan" action: scans the script in its folder, stores the result under its path,
/// publishes "df_lineage" and then the ranked "recommendations"; each stage's failure is
/// published, written and reported to the dashboard, and ends the request.
void handle_scan(nb::handle action_json, nb::handle code_scanner, nb::handle recommender_repository,
                 nb::handle scan_results_dict, nb::handle publisher_socket, bool produce_recommendations,
                 nb::handle telemetry);

}  // namespace pellar::engine::daemons::request_handlers::py
