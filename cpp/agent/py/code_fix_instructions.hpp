#pragma once

#include <string>

#include "agent/code_fix_summaries.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::py {

// The instruction texts of a code-fix run, built in one pass from its dependency record:
// the test summary, the dataset summary and the code snippets. Values are written in
// their plain text form (NumPy scalars as the numbers they hold); containers as the
// interpreter writes them.

/// Whether a value counts as filled: not None, False, a number equal to zero, or an empty
/// text or container.
bool is_filled(nb::handle value);

/// Appends the plain text form of `value`.
void append_value_text(std::string& out, nb::handle value);

/// How a dataset record's numbers are read: whether a count of missing values is zero, and
/// the three-decimal text of a mean or a deviation.
struct NumberReading {
  bool (*is_zero)(nb::handle value);
  std::string (*three_decimals)(nb::handle value);
};

/// Numbers read as plain numbers (NumPy scalars included).
extern const NumberReading kNativeNumbers;

/// The summary of one test's result record, run on the dataset `dataset_id`; the features
/// its root causes lie in are read only `with_terminal_features`.
TestSummary read_test_summary(nb::handle summary, nb::handle dataset_id, bool with_terminal_features);

/// The summary of one dataset's metadata record.
DatasetSummary read_dataset_summary(nb::handle record, const NumberReading& numbers);

std::string summarize_test_metadata(nb::handle context);
std::string summarize_dataset_metadata(nb::handle context);
std::string dataset_code_snippets(nb::handle context);

}  // namespace pellar::agent::py
