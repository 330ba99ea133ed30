#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The pandas dataset classes, assembled from native members when one of their modules is
// first asked for them (pandas is imported then, not when the extension loads):
// `BasePandasDatasetMixin`, `SimplePandasPredictionCache`, `SimplePandasDataset`,
// `BiasPandasPredictionCache` and `BiasPandasDataset`, each set on its module.

/// The attribute `name` of the module `module` (a pandas dataset module), building the
/// classes first; AttributeError for a name the module does not have.
nb::object pandas_dataset_attribute(nb::handle module, nb::handle name);

/// Forgets every remembered result of the process-wide memos of the pandas datasets and
/// their prediction caches, so that a long-running process can let go of the datasets.
void clear_memos();

}  // namespace pellar::core::datasets::py
