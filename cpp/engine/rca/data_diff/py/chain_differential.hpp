#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::rca::data_diff::py {

// Compares every data state of a lineage chain with its parent: the raw moments and mutual
// information of both frames and the differences a caller asks for, by metric name.
struct SingleChainDifferential {
  static nb::dict _compute_for_parent_child(nb::handle child_df, nb::handle parent_df, nb::handle metrics,
                                            nb::handle exclude_col, nb::handle target_name);
  static nb::dict run_full_chain_analysis(nb::handle chain, nb::handle metrics, nb::handle exclude_col,
                                          nb::handle target_name);
};

// The four chains of one model (validation dataset and labels, training dataset and
// labels), analysed step by step across the chains.
class ChainDifferential {
 public:
  ChainDifferential(nb::handle validation_dataset_chain, nb::handle validation_labs_chain,
                    nb::handle training_dataset_chain, nb::handle training_labs_chain, nb::object model);

  nb::dict run_full_chain_analysis(nb::handle metrics, nb::handle exclude_col);

  nb::list validation_dataset_chain;
  nb::list validation_labs_chain;
  nb::list training_dataset_chain;
  nb::list training_labs_chain;
  nb::object model;
  nb::object target_name;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::rca::data_diff::py
