#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::test_pool::py {

inline constexpr const char* kConfigTestPoolModule = "pellar_navlet.engine.test_pool.config_test_pool";

/// The type alias CategoryTestLookup: a dict from each `Category` to a list of `EntityTest`.
nb::object make_category_test_lookup_alias();

// The catalogue of the packaged test configurations: every "*.json" file of the folder
// `config` beside this module, read once on first use and kept grouped by category.
class ConfigTestPool {
 public:
  /// The map from each of the nine categories to its tests; the first access loads the files.
  nb::dict lookup_dict();
  /// Every distinct test of the pool, in no defined order.
  nb::list list_all_configs();

  /// Groups `configs` by category; every category is a key.
  static nb::dict create_lookup_dict(nb::handle configs);
  /// The tests of every file of the packaged folder, file after file.
  static nb::list load_configs();
  /// The tests of one pool file (its member "tests").
  static nb::list load_config(nb::handle config_path);

  nb::dict lookup_dict_;
  nb::list all_configs_;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::test_pool::py
