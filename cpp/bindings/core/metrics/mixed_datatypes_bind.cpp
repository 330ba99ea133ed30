#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/mixed_datatypes_metrics.hpp"

namespace pellar::bindings {

namespace {

struct Check {
  nb::object (*body)(nb::handle);
  const char* name;
  const char* handler_key;
  const char* doc;
};

constexpr Check kChecks[] = {
    {&core::metrics::py::proportion_of_invalid_dates, "proportion_of_invalid_dates", "proportion_of_invalid_dates",
     "The share of rows whose entry does not read as a date-time (missing entries included)."},
    {&core::metrics::py::count_date_string_formats, "count_date_string_formats", "count_date_formats",
     "The number of distinct answers among the first matching DATE_FORMATS pattern of each entry, \"None\" for "
     "missing entries and \"NaT\" for the others."},
    {&core::metrics::py::check_mixed_numbers_characters, "check_mixed_numbers_characters",
     "check_mixed_numbers_characters", "The share of rows whose entry is not numeric (missing entries included)."},
    {&core::metrics::py::check_mixed_capitalisation, "check_mixed_capitalisation", "check_mixed_capitalisation",
     "0 when all text entries are upper case or all are lower case, else 1."},
    {&core::metrics::py::different_separators_count, "different_separators_count", "different_separators_count",
     "The number of distinct separator characters each found in more than 5 % of the rows."},
    {&core::metrics::py::check_utf_8_encoding, "check_utf_8_encoding", "check_utf_8_encoding",
     "1 when every entry is text that UTF-8 can encode, else 0."},
    {&core::metrics::py::check_valid_uuid, "check_valid_uuid", "check_valid_uuid",
     "1 when every entry reads as UUID text, else 0."},
    {&core::metrics::py::check_unique_integers, "check_unique_integers", "check_unique_integers",
     "1 when every entry reads as an integral number and all entries are distinct, else 0."},
    {&core::metrics::py::check_unique_emails, "check_unique_emails", "check_unique_emails",
     "1 when every entry is an e-mail address of EMAIL_PATTERN and all entries are distinct, else 0."},
};

}  // namespace

void bind_core_metrics_mixed_datatypes(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kMixedDatatypes),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kMixedDatatypesMetric>};
  nb::module_ mixed = def_submodule(metrics, "mixed_datatypes");
  install_family(mixed, family);
  mixed.attr("DATE_FORMATS") = default_date_formats();
  mixed.attr("EMAIL_PATTERN") = nb::str(kEmailPattern);
  install_dataset_dispatch(mixed);
  for (const Check& check : kChecks) {
    nb::object wrapper =
        declare_builtin(mixed, family, mixed.attr("with_handler")(check.handler_key),
                        nb::cpp_function(check.body, "dataset"_a.none() = nb::none(), nb::name(check.name), check.doc));
    remember_builtin_check(mixed, wrapper, check.body);
  }
  finish_family(mixed, family);
}

}  // namespace pellar::bindings
