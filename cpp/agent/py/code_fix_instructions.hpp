#pragma once

#include <string>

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

std::string summarize_test_metadata(nb::handle context);
std::string summarize_dataset_metadata(nb::handle context);
std::string dataset_code_snippets(nb::handle context);

}  // namespace pellar::agent::py
