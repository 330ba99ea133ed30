#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// The relation statistics for arrays and tables given from Python (NumPy arrays, lists).

nb::object rankdata(nb::handle a);
double pearson(nb::handle x, nb::handle y);
double spearman(nb::handle x, nb::handle y);
nb::object spearman_matrix(nb::handle data);
double chi2(nb::handle observed);
double cramers(nb::handle confusion_matrix);
nb::tuple kruskal(nb::handle groups);

}  // namespace pellar::engine::anomaly_detection::core::py
