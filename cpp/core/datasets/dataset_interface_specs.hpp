#pragma once

#include <string_view>
#include <vector>

namespace pellar::core::datasets {

// What each abstract dataset interface declares: its name and docstring, its abstract
// properties (some of them writable) and its abstract operations. The Python edge makes
// the abstract classes from these tables; a class implementing them must supply each.

/// What an abstract interface declares.
struct InterfaceSpec {
  const char* name;
  const char* doc;
  std::vector<const char*> properties;
  std::vector<const char*> writable_properties;
  std::vector<const char*> operations;

  /// Whether the property `name` is one of the writable ones.
  bool is_writable(std::string_view name) const;
};

/// The names and operations the interfaces declare.
InterfaceSpec abstract_dataset_spec();
InterfaceSpec simple_dataset_spec();
InterfaceSpec bias_dataset_spec();
InterfaceSpec prediction_cache_spec();
InterfaceSpec embeddings_dataset_spec();
InterfaceSpec recommender_dataset_spec();
InterfaceSpec timeseries_dataset_spec();

}  // namespace pellar::core::datasets
