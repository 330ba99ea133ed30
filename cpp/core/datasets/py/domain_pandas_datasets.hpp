#pragma once

#include <cstdint>
#include <string>

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"
#include "core/datasets/domain_checksums.hpp"

namespace pellar::core::datasets::py {

// The pandas kinds of the recommender, embeddings and time-series datasets. They keep the
// caller's frames (the embeddings kind its own two-column frame) and work every member out
// of them on each read through pandas calls; checksums are the native row hashes.

enum class RecommenderDataSegment { RECOMMENDATIONS = 0, ENGAGEMENT = 1, METADATA = 2 };
enum class RecommenderDatasetBackend { PANDAS = 0, SPARK = 1, POLARS = 2 };
enum class EmbeddingsDatasetBackend { PANDAS = 0, SPARK = 1, POLARS = 2 };

/// Raises ValueError(`message`) with `cause` as its cause.
[[noreturn]] void raise_value_error_from(const std::string& message, nb::handle cause);

/// The exception object of the error in flight (a Python error or a native one).
nb::object current_exception_object();

/// "Missing required columns in denormalized data: {...}" when one of the four names is not
/// among `columns` (exact comparison); nothing otherwise.
void check_denormalized_columns(nb::handle columns, nb::handle user_col, nb::handle item_col,
                                nb::handle recommendation_score_col, nb::handle engagement_score_col);

/// A recommender dataset of one backend: the caller's scores and metadata frames and the
/// names of their columns. Each backend defines the members of its own kind in its own
/// source (the pandas kind here, the Spark kind with the Spark datasets).
template <RecommenderDatasetBackend Backend>
struct RecommenderDataset {
  nb::object scores, metadata, user_col, item_col, recommendation_score_col, engagement_score_col;

  nb::object users() const;
  nb::object items() const;
  std::int64_t number_of_users() const;
  std::int64_t number_of_items() const;
  nb::object recommendation_scores() const;
  nb::object recommendation_scores_for(nb::handle user) const;
  nb::object engagement_scores() const;
  nb::object engagement_scores_for(nb::handle user) const;
  nb::object item_metadata_for(nb::handle item) const;
  nb::object item_metadata_dimensions() const;
  nb::dict checksum() const;
  std::string overall_checksum() const;

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, scores, metadata, user_col, item_col, recommendation_score_col,
                                 engagement_score_col);
  }
  void clear() {
    scores = metadata = user_col = item_col = recommendation_score_col = engagement_score_col = nb::object();
  }
};

using PandasRecommenderDataset = RecommenderDataset<RecommenderDatasetBackend::PANDAS>;

/// `create_from_denormalized` of either recommender kind: checks the columns, then builds `cls`.
nb::object create_recommender_from_denormalized(nb::handle cls, nb::handle denormalized_data, nb::handle item_metadata,
                                                nb::handle user_col, nb::handle item_col,
                                                nb::handle recommendation_score_col, nb::handle engagement_score_col,
                                                bool check_metadata);

struct PandasEmbeddingsDataset {
  nb::object item_id, dataset_name, data;

  PandasEmbeddingsDataset(nb::handle embeddings, nb::handle name, nb::handle item_col);
  std::string checksum() const;
  nb::object embedding_values_for(nb::handle item) const;

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, item_id, dataset_name, data);
  }
  void clear();
};

struct PandasTimeSeriesDataset {
  nb::object data, name, predictions, id, overall_checksum;

  PandasTimeSeriesDataset(nb::handle data, nb::handle name, nb::handle predictions, nb::handle dataset_id,
                          nb::handle overall_checksum);

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, data, name, predictions, id, overall_checksum);
  }
  void clear();
};

}  // namespace pellar::core::datasets::py
