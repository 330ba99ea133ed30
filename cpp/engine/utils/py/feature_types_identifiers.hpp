#pragma once

#include "common/py/feature_types_identifiers.hpp"

namespace pellar::engine::utils::py {

// The identifier and date detectors of the engine's `feature_types_identifiers` module; they
// live with the shared Python helpers so that the dataset builders judge id columns with them.
using common::py::feature_types::all_elements_unique;
using common::py::feature_types::check_all_elements_unique;
using common::py::feature_types::check_collection_not_null;
using common::py::feature_types::collection_not_null;
using common::py::feature_types::is_datetime;
using common::py::feature_types::is_id;
using common::py::feature_types::is_integer_id;
using common::py::feature_types::is_sha_256;
using common::py::feature_types::is_sha_512;
using common::py::feature_types::is_uuid;

}  // namespace pellar::engine::utils::py
