#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The fluent dataset builders: `SimpleDatasetBuilder` (simple_dataset_builder.cpp: state,
// setters and build; simple_dataset_factories.cpp: frame conversion, the factories from
// frames and arrays and the configuration-aware entry points) and `BiasDatasetBuilder`
// (bias_dataset_builder.cpp), a subclass with a protected attribute. Both are plain Python
// classes of native members whose fields are the instance's attributes; refusals of
// inconsistent input raise `DatasetError`.

/// Makes the class `SimpleDatasetBuilder` for the module `module`.
nb::object make_simple_dataset_builder(const char* module);

/// Makes the class `BiasDatasetBuilder`, derived from `simple_builder`.
nb::object make_bias_dataset_builder(const char* module, nb::handle simple_builder);

// Shared by the two builders.

/// The factories of `SimpleDatasetBuilder` (simple_dataset_factories.cpp) and its
/// configuration-aware entry points (simple_dataset_entry_points.cpp), added to `members`.
void add_simple_factories(nb::dict members);
void add_simple_entry_points(nb::dict members);

/// The configuration-aware entry points of `BiasDatasetBuilder` (bias_dataset_entry_points.cpp).
void add_bias_entry_points(nb::dict members);

/// The "Columns ['a', 'b']" rendering of column labels in the mixed-type messages.
std::string printed_labels(nb::handle labels);

/// Refuses `frame` with a ValueError when it holds mixed-type columns.
void refuse_mixed_types(nb::handle frame, const char* suffix);

/// Row positions as an integer array (an empty list gives an empty integer array).
nb::object positions_array(nb::handle positions);

/// `obj.name(args...)`: calls a member (a setter of the fluent chain).
template <typename... Args>
nb::object call(nb::handle obj, const char* name, Args&&... args) {
  return obj.attr(name)(std::forward<Args>(args)...);
}

}  // namespace pellar::core::datasets::py
