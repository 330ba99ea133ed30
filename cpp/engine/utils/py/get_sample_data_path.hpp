#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::utils::py {

/// The path of the folder `folder_name` (a relative path, "/"-separated) inside the
/// installed package `pellar_navlet`, found from the file the package was loaded from; not
/// checked for existence.
nb::object get_sample_data_path(nb::handle folder_name);

}  // namespace pellar::engine::utils::py
