#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

/// The "scan" action: scans the script in its folder, stores the result under its path,
/// publishes "df_lineage" and then the ranked "recommendations"; each stage's failure is
/// published, written and reported to the dashboard, and ends the request.
void handle_scan(nb::handle action_json, nb::handle code_scanner, nb::handle recommender_repository,
                 nb::handle scan_results_dict, nb::handle publisher_socket, bool produce_recommendations,
                 nb::handle telemetry);

/// The "scan_cell" action: scans one cell inside the notebook's running shell with its user
/// namespace as locals and publishes "df_lineage_cell"; nothing is stored or recommended.
void handle_scan_cell(nb::handle action_json, nb::handle context);

/// The running IPython shell, or None (also when IPython is not installed). A process
/// that has not imported IPython runs no shell, so IPython is never imported here.
nb::object running_ipython();

}  // namespace pellar::engine::daemons::request_handlers::py
