#pragma once

#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/metrics/mixed_datatypes_catalog.hpp"
#include "core/metrics/mixed_datatypes_checks.hpp"

namespace pellar::core::metrics::py {

// The nine built-in checks of the mixed-datatypes family. Each reads the column's
// distinct values once (codes from the datasets' column view), judges each distinct value
// once, natively and with the interpreter lock released where the interpreter's rules can
// be kept in C++, and weighs the answers by the rows holding each value.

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

/// How a built-in check answers on a column of NumPy numbers, truth values or date-times,
/// from the column's facts alone.
using TypedColumnAnswer = TypedAnswer;

/// A built-in check's body.
using CheckBody = nb::object (*)(nb::handle dataset);
CheckBody builtin_check_body(MixedCheck check);

/// Remembers `wrapper`, the registry entry declared at load around the body of `check`; the
/// family `module` keeps it.
void remember_builtin_check(nb::handle module, nb::handle wrapper, MixedCheck check);

/// For a registry entry that is a remembered built-in whose calls no registered handler
/// takes over: its answer on typed columns; nothing otherwise.
std::optional<TypedColumnAnswer> builtin_typed_answer(nb::handle metric);

/// The values a scan records for `metrics` (all built-ins with `answers`) on `series`, read
/// in place, when it is a typed column; nothing otherwise. Each value is the entry's record.
std::optional<std::vector<nb::object>> typed_check_records(nb::handle series, const std::vector<nb::object>& metrics,
                                                           const std::vector<TypedColumnAnswer>& answers);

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
