#pragma once

#include "common/py/nb.hpp"

namespace pellar::spark::metrics::py {

// Consistency of a model's predictions over a Spark frame: how far each row's prediction
// lies from the mean prediction of its nearest rows in feature space, with the features
// prepared, standard-scaled and searched as the in-memory metric does. The rows (prediction,
// feature values) come to the driver to prepare the features and fit the scaler and the ball
// tree; the neighbour queries run on the executors, one batch per partition.

/// 1 - mean |prediction - mean prediction of the row's 10 nearest rows|; NaN under 10 rows
/// or without a feature that holds a value. Every number, boolean, text, date or timestamp
/// column other than `pred` and `label` is a feature, prepared as a pandas frame's columns
/// are (gaps filled by the mean, texts as codes of their sorted values, dates as
/// nanoseconds; other types take no part); text predictions count as 1
/// where they equal the keyword `positive_outcome_label`. The frame cached for the two
/// passes and the broadcast search are released before it returns.
double spark_individual_fairness(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs kwargs);

/// The executor-side body of the neighbour queries: one partition's row ids in, one pair
/// (row ids, neighbour positions, one row of 10 per id) out, each id's scaled row looked up
/// in the broadcast (search, sorted ids, their scaled rows) and searched. Pickled by reference to this class, so the
/// executors need `pellar_navlet` installed.
struct NeighbourQueries {
  nb::object broadcast;

  nb::object operator()(nb::handle rows) const;
  nb::tuple reduce(nb::handle self) const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The signature `(rows)` that tools inspecting the body see.
nb::object partition_signature();

}  // namespace pellar::spark::metrics::py
