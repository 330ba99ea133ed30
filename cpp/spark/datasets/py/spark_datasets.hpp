#pragma once

#include <string>

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"
#include "core/datasets/domain_checksums.hpp"
#include "core/datasets/py/domain_pandas_datasets.hpp"

namespace pellar::spark::datasets::py {

// The Spark kinds of the recommender, embeddings and time-series datasets and the Spark
// frame hash they take their checksums from. Every member is built with the DataFrame API
// on the caller's session: frame-valued members return unevaluated frames, and only counts,
// hash sums and single vectors come back to the driver.

using SparkRecommenderDataset =
    core::datasets::py::RecommenderDataset<core::datasets::py::RecommenderDatasetBackend::SPARK>;

struct SparkEmbeddingsDataset {
  nb::object item_id, dataset_name, data;

  SparkEmbeddingsDataset(nb::handle embeddings, nb::handle name, nb::handle item_col);
  std::string checksum() const;
  nb::object items() const;
  nb::object embedding_values_for(nb::handle item) const;

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, item_id, dataset_name, data);
  }
  void clear();
};

struct SparkTimeSeriesDataset {
  nb::object data, name, predictions, time_col, value_col, id_col;

  std::string overall_checksum() const;

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, data, name, predictions, time_col, value_col, id_col);
  }
  void clear();
};

}  // namespace pellar::spark::datasets::py
