#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::db::py {

// The data profiles and summary histograms of a snapshot's datasets (module core.charting),
// stored once per dataset checksum by the handlers of the snapshot-created event.

nb::list create_data_profile_records(nb::handle adata_profile);
void generate_data_profile(nb::handle dataset, nb::handle group_by);
nb::object generate_summary_histograms(nb::handle dataset, nb::handle bins);
std::string str_index(nb::handle index, bool use_int_bins);
void record_dataprofile(nb::handle snapshot);
void record_distributions(nb::handle snapshot);

}  // namespace pellar::core::db::py
