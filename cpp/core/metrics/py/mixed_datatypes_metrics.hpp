#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The nine built-in checks of the mixed-datatypes family. Each reads the column's
// distinct values once (codes from the datasets' column view), judges each distinct value
// once, natively and with the interpreter lock released where the interpreter's rules can
// be kept in C++, and weighs the answers by the rows holding each value.

inline constexpr const char* kMixedDatatypesModule = "pellar_navlet._native.core.metrics.mixed_datatypes";
inline constexpr const char* kMixedDatatypesPublic = "pellar_navlet.core.metrics.mixed_datatypes.metrics";

/// The default `DATE_FORMATS`, in the order they are tried.
nb::list default_date_formats();

/// The default `EMAIL_PATTERN`.
inline constexpr const char* kEmailPattern = "^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-.]+$";

/// While one is alive on a thread, the checks there read a text column once: what was read
/// of the last one is kept for the next check given the same column object holding the same
/// values (a scan runs every check of a feature on one column).
class ReadColumnsOnce {
 public:
  ReadColumnsOnce();
  ~ReadColumnsOnce();
  ReadColumnsOnce(const ReadColumnsOnce&) = delete;
  ReadColumnsOnce& operator=(const ReadColumnsOnce&) = delete;
};

nb::object proportion_of_invalid_dates(nb::handle dataset);
nb::object count_date_string_formats(nb::handle dataset);
nb::object check_mixed_numbers_characters(nb::handle dataset);
nb::object check_mixed_capitalisation(nb::handle dataset);
nb::object different_separators_count(nb::handle dataset);
nb::object check_utf_8_encoding(nb::handle dataset);
nb::object check_valid_uuid(nb::handle dataset);
nb::object check_unique_integers(nb::handle dataset);
nb::object check_unique_emails(nb::handle dataset);

}  // namespace pellar::core::metrics::py
