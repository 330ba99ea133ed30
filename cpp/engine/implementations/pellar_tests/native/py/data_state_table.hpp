#pragma once

#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/nb.hpp"
#include "common/str_cat.hpp"

namespace pellar::engine::implementations::pellar_tests::native::py {

/// The table of the data state a native test is called with (its `dataframe`); a value without
/// one (a bare frame among them) is refused with a TypeError that names what the test takes.
inline nb::object data_state_table(nb::handle dataset, const char* test) {
  if (nb::hasattr(dataset, "dataframe")) return dataset.attr("dataframe");
  nb::object frame_type = common::py::cached_module("pandas").attr("DataFrame");
  const std::string given = nb::cast<std::string>(nb::str(nb::type_name(dataset.type())));
  const char* hint =
      nb::isinstance(dataset, frame_type) ? " (a pandas DataFrame itself is not one: pass the scan's data state)" : "";
  throw nb::type_error(common::str_cat("the native test \"", test,
                                       "\" takes a data state (an object with the scanned table as "
                                       "`dataframe`), not a ",
                                       given, hint)
                           .c_str());
}

}  // namespace pellar::engine::implementations::pellar_tests::native::py
