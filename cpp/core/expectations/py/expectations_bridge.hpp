#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::expectations::py {

// The bridge between the library's pandas datasets and the optional Great Expectations
// library (module core.expectations): one validator per dataset over the dataset's rows in
// a data context of its own, expectation suites written as plain data applied to validators,
// expectations derived from data profiles, and validation runs flattened into records.

inline constexpr const char* kExpectationsModule = "pellar_navlet.core.expectations";
inline constexpr const char* kDatasetName = "PELLAR Dataset";
inline constexpr const char* kDataAssetName = "dataset";
inline constexpr const char* kExpectationSuiteName = "pellar-expectations";

/// The validator library, or `no_module` when loading it (or a name the bridge needs from
/// it) fails with an import error; any other failure is raised.
nb::object load_validator_library(nb::handle no_module);

/// Keeps the native module the binder filled, where `load_library_on_first_use` stores `gx`.
void keep_expectations_module(nb::handle module);

/// The module's `__getattr__`: `gx` loads the validator library (or NO_GE_MODULE) under that
/// name on first use, so that its import cost is paid by the bridge's users only; any other
/// name raises AttributeError.
nb::object load_library_on_first_use(nb::str name);

/// The immutable record ExpectationResult (a named tuple).
nb::object make_expectation_result_type();

nb::object get_validator(nb::handle dataset, nb::handle context);
nb::object get_context(nb::handle dataset);
nb::object get_batch_request(nb::handle dataset, nb::handle context);
/// Refuses a suite that is not a list (or tuple) of mappings, each of an expectation's name to
/// its arguments (or to the one column it checks), with what was given: a text or a mapping
/// would otherwise be read letter by letter or key by key.
void check_suite_shape(nb::handle json_suite);
void add_json_suite_to_validator(nb::handle validator, nb::handle json_suite);
nb::list expectations_from_data_profile(nb::handle record, nb::handle margin);
nb::tuple get_min_max_threshold(nb::handle kwargs);
nb::list get_expectation_results(nb::handle run_results);
/// A checkpoint's run, answered as `get_expectation_results` reads it. tqdm starts a monitor
/// thread with its first bar, a disabled one too (the library's metric calculations make one),
/// and leaves it running: a monitor the run started is ended when no bar of its kind is left,
/// also when the run fails.
nb::list run_checkpoint(nb::handle checkpoint);

}  // namespace pellar::core::expectations::py
