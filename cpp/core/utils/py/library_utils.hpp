#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::utils::py {

// Small stateless helpers of the library: correlations that never give NaN, the most
// biased groups, saved objects and the packaged sample data.

/// `abscorrcoef(x, y)` and `safecorrcoef(x, y)`: 0.0 for fewer than two distinct values or NaN.
double abscorrcoef(nb::handle x, nb::handle y);
double safecorrcoef(nb::handle x, nb::handle y);

/// `flag_biased_groups(metric_group, cutoff)`: the top share `cutoff` of groups by value
/// (NaN dropped, stable order), those with a positive value.
nb::list flag_biased_groups(nb::handle metric_group, nb::handle cutoff);

/// `save_obj(obj, name, path)`: pickles `obj` (protocol 4) to `path`/`name`.pkl through a
/// temporary file renamed over the target, so a failing pickle leaves an existing file whole.
void save_obj(nb::handle obj, nb::handle name, nb::handle path);

/// `load_obj(name, path)`: the object pickled in `path`/`name`.pkl.
nb::object load_obj(nb::handle name, nb::handle path);

/// `_get_sample_data_path(folder_name="sample_data")`: the folder inside the library's `core` package.
nb::object get_sample_data_path(nb::handle folder_name);

/// `load_sample(filename)`: a packaged sample (".pkl" tried before ".csv").
nb::object load_sample(nb::handle filename);

}  // namespace pellar::core::utils::py
