#pragma once

#include <nanobind/nanobind.h>

#include "core/pipelines/py/bias_split.hpp"

namespace pellar::core::pipelines::py {

namespace nb = nanobind;

/// k-means of `groups` clusters (None: 10) fitted on the rows of `data`, on one OpenMP thread
/// per 10^5 rows (capped at the usable threads), the thread limit put back after the fit.
nb::object fitted_kmeans(nb::handle data, nb::handle seed, nb::handle groups);

/// The rows k-means clusters and the rows held out of it (the validation rows, where the
/// training rows are clustered), prepared together so that a value has one number in both.
struct ClusterData {
  nb::object clustered;
  nb::object held_out;  // None without held-out rows
};

/// The features of `frame` (and of the dataset's held-out rows) as k-means reads them; without
/// any feature left, one cluster (`one_cluster`) is every row, more clusters are refused.
ClusterData cluster_data(const BiasDataset& dataset, nb::handle frame, nb::handle log, bool one_cluster);

}  // namespace pellar::core::pipelines::py
