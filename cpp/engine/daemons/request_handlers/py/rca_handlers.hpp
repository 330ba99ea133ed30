#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

/// The "rca" action: walks the failed test's RCA plan on the stored scan of its script and
/// publishes "rca_result" (every node's result, the interpretation and the lineage
/// subgraph); a failure is published as "rca_failure", written and reported to the
/// dashboard. A request without "test_id", "path" or an object "test_config" is refused
/// with an error, since neither reply can be built for it.
/// The RCA stage of the "rca" and "run_dsa" actions: writes its progress lines, runs the
/// RCA on the stored scan of `path` and publishes "rca_result"; answers the RCA results.
nb::object rca_stage(nb::handle test_id, nb::handle path, nb::handle test_config, nb::handle rca_config,
                     nb::handle scan_results_dict, nb::handle publisher_socket);

void handle_run_rca(nb::handle action_json, nb::handle scan_results_dict, nb::handle publisher_socket,
                    nb::handle telemetry);

}  // namespace pellar::engine::daemons::request_handlers::py
