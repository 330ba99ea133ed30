#pragma once

#include <utility>

#include "common/py/nb.hpp"

namespace pellar::spark::metrics::py {

// Consistency of a model's predictions over a Spark frame: how far each row's prediction
// lies from the mean prediction of its nearest rows in feature space, with the features
// prepared, standard-scaled and searched as the in-memory metric does. The rows (prediction,
// feature values) come to the driver to prepare the features and fit the scaler and the ball
// tree; the neighbour queries run on the executors, one batch per partition.

/// The key under which the plug-in holds its handler of the metric, so that the metric
/// difference knows when the family would call it for a Spark frame.
inline constexpr const char* kFairnessHandlerKey = "spark.metric.individual_fairness";

/// 1 - mean |prediction - mean prediction of the row's 10 nearest rows|; NaN under 10 rows
/// or without a feature that holds a value. Every number, boolean, text, date or timestamp
/// column other than `pred` and `label` is a feature, prepared as a pandas frame's columns
/// are (gaps filled by the mean, a text of two codes as them and of more as one indicator
/// per value, dates as nanoseconds; other types take no part); text predictions count as 1
/// where they equal the keyword `positive_outcome_label`. The frame cached for the two
/// passes and the broadcast search are released before it returns.
double spark_individual_fairness(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs kwargs);

/// The metric on the rows of `data` whose `protected_column` value is among `privileged`, and
/// on those among `unprivileged`: each the value `spark_individual_fairness` gives that group's
/// rows alone, both from one pass that brings the rows to the driver and one pass of queries
/// on the executors.
std::pair<double, double> spark_individual_fairness_of_groups(nb::handle pred, nb::handle label, nb::handle data,
                                                              nb::handle protected_column, nb::handle privileged,
                                                              nb::handle unprivileged, const nb::kwargs& kwargs);

/// The executor-side body of the neighbour queries: one partition's rows in (a row id, and
/// for rows of several groups whether the row is in each), one triple (group, row ids,
/// neighbour positions, one row of 10 per id) out per group with rows there, each id's scaled
/// row looked up in its group's broadcast (search, sorted ids, their scaled rows) and searched. Pickled by reference to
/// this class, so the executors need `pellar_navlet` installed.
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
