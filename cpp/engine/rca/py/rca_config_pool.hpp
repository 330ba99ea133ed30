#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::rca::py {

inline constexpr const char* kRcaConfigPoolModule = "pellar_navlet.engine.rca.rca_config_pool";

// The RCA plans that come with the installation, one per test name: the JSON arrays of
// `RCARecommenderConfig` records in the folder `config` beside this module (or a JSON
// text given by the caller), loaded once when the pool is built.
class RCAConfigTestPool {
 public:
  /// Loads a JSON text, or every "*.json" file of a folder given as a path value (in name
  /// order); None stands for the packaged folder.
  explicit RCAConfigTestPool(nb::handle config_or_path);

  /// Every record loaded, in load order, duplicates included.
  nb::list cfgs;
  /// Test name to record; the record loaded last wins.
  nb::dict cfgs_lookup;

  /// The record of `index`; KeyError naming the test when the pool has none.
  nb::object getitem(nb::handle index) const;
  bool contains(nb::handle index) const;
  std::size_t size() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  void load_text(nb::handle text);
  void load_folder(nb::handle path);
};

}  // namespace pellar::engine::rca::py
