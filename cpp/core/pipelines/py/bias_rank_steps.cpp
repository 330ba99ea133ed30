/*
 * Two steps that each read an input from the pipeline store, compute one result and put it back.
 * The first turns segment metrics and a cutoff into biased-segment labels; the second turns the
 * training features into neighbour indices and distances. Both record a setting in the store's
 * thresholds before they look for their input, so that record stays even when the input is
 * missing. On a missing-attribute error the first logs and returns, while the second logs and
 * rethrows.
 */
#include "core/pipelines/py/bias_label_steps.hpp"

#include <cstdint>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/model_feature_matrix.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/utils/py/library_utils.hpp"

// The ranking of the biased segments and the nearest neighbours of every training row.

namespace pellar::core::pipelines::py {

using namespace nb::literals;

// ---------------------------------------------------------------- RankBiasedSegmentsStep

void RankBiasedSegmentsStep::init(nb::handle self, nb::object cutoff) {
  Step::check_concrete(self);
  being_set_up<RankBiasedSegmentsStep>(self).cutoff = cutoff;
}

void RankBiasedSegmentsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  nb::object cutoff = native<RankBiasedSegmentsStep>(self).cutoff;
  record_threshold(store, "RankBiasedSegmentsStep", "cutoff", cutoff);
  nb::object metrics;
  try {
    metrics = store_entry(store, "segment_bias_metrics");
  } catch (nb::python_error& error) {
    // Only a missing attribute counts as absent metrics; another Python error passes through
    // without being logged here.
    if (!is_attribute_error(error)) throw;
    log.attr("error")(
        "There is no segment_bias_metrics in pipeline.store during the execution of the RankBiasedSegmentsStep",
        "exc_info"_a = common::py::exception_value(error));
    // Returning leaves biased_segment_labels as it was in the store, and the caller sees no
    // exception, so a later step cannot rely on fresh labels.
    return;
  }
  set_store_entry(store, "biased_segment_labels", utils::py::flag_biased_groups(metrics, cutoff));
}

// ---------------------------------------------------------------- NearestNeighborsStep

void NearestNeighborsStep::init(nb::handle self, nb::object n_neighbors, nb::object scale_data) {
  Step::check_concrete(self);
  NearestNeighborsStep& step = being_set_up<NearestNeighborsStep>(self);
  step.nr_neighbors = n_neighbors;
  step.scale_data = scale_data;
}

void NearestNeighborsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const NearestNeighborsStep& step = native<NearestNeighborsStep>(self);
  nb::object store = store_of(pipeline);
  record_threshold(store, "NearestNeighborsStep", "scale_data", step.scale_data);
  const BiasDataset dataset(store_entry(store, "dataset"));
  nb::object features;
  try {
    features = dataset.features(Split::kTraining);
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    log.attr("error")("No dataset available at pipeline.store.dataset                for NearestNeighborsStep",
                      "exc_info"_a = common::py::exception_value(error));
    throw;
  }
  nb::object data = datasets::py::logged_model_feature_matrix(features, "Nearest neighbours of the rows", log,
                                                              "NearestNeighborsStep");
  // The setting is judged by Python truth, so None and 0 skip the scaling. Unscaled distances are
  // ruled by the columns with the widest range: an income gap of 1000 outweighs an age gap of 10.
  if (common::py::truth(step.scale_data)) {
    data = common::py::cached_module("sklearn.preprocessing").attr("StandardScaler")().attr("fit_transform")(data);
  }
  nb::object search = common::py::cached_module("sklearn.neighbors")
                          .attr("NearestNeighbors")("n_neighbors"_a = step.nr_neighbors, "algorithm"_a = "ball_tree")
                          .attr("fit")(data);
  // kneighbors returns distances first and indices second. The fitted rows are also the query, so
  // a row can come back as its own neighbour at distance 0; n_neighbors = 5 then leaves four other
  // rows.
  nb::tuple found = nb::borrow<nb::tuple>(search.attr("kneighbors")(data));
  nb::dict result;
  result["indxs"] = found[1];
  result["distances"] = found[0];
  set_store_entry(store, "nearest_neighbors", result);
}

}  // namespace pellar::core::pipelines::py
