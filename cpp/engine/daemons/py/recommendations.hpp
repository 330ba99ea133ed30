#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

/// The recommendation records of a scan: every candidate state asked of the repository in
/// the scan's order, each test made a record with a new test id and its rank, the records
/// sorted by rank with a stable sort.
nb::list generate_recommendations(nb::handle recommender_repository, nb::handle scan_results);

}  // namespace pellar::engine::daemons::py
