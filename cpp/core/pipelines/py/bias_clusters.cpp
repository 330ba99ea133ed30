#include "core/pipelines/py/bias_clusters.hpp"

#include <cstddef>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/model_feature_matrix.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::handle numpy() { return common::py::cached_module("numpy"); }

// The rows each OpenMP thread of a k-means fit takes at least. Each of its iterations ends
// at a barrier of all its threads, so on a shared machine one thread that waits for a core
// holds up every iteration: with a thread per core, 8x10^4 rows took 7 s on a busy machine
// where one thread takes 0.3 s. The labels do not depend on the threads.
constexpr std::size_t kKmeansRowsPerThread = 100000;

// The features as k-means reads them: a text of more than two values is left out (the codes
// of its sorted values would draw the clusters along their alphabetical order), with the
// warning that names it. One cluster is every row whatever its values (a column of zeros puts
// them there), also without any feature left or beside an infinite value; more clusters are
// refused where no feature is left, or where a feature holds +inf or -inf, which has no place
// among the distances k-means compares.
nb::object kmeans_matrix(nb::handle frame, nb::handle log, bool one_cluster) {
  const datasets::py::ModelFeatureMatrix prepared = datasets::py::model_feature_matrix(
      frame, "k-means clustering of the segments", datasets::TextCodes::kIndicatorsOnly);
  datasets::py::log_feature_summary(prepared, log, "GetGroupLabelStep");
  const bool placed = prepared.kept > 0 && prepared.infinite.empty();
  if (placed || nb::cast<std::size_t>(frame.attr("shape")[1]) == 0) return prepared.matrix;
  if (one_cluster) return numpy().attr("zeros")(common::py::tuple_of(nb::len(frame), 1));
  if (!prepared.infinite.empty()) {
    throw common::InvalidArgument(
        "k-means cannot place the rows whose " + common::listed_names(prepared.infinite) +
        " is +inf or -inf: replace those cells with NaN (k-means then gives them the column's mean) or with finite "
        "values, or leave the column out of the dataset's features");
  }
  throw common::InvalidArgument(
      "k-means has no feature to cluster the rows by: every feature is left out (see the warning); encode the texts "
      "as numbers, pass cluster_labels, or segment the rows by trees (scan_bias_sources(auto=True))");
}

}  // namespace

nb::object fitted_kmeans(nb::handle data, nb::handle seed, nb::handle groups) {
  nb::object clusters = groups.is_none() ? nb::object(nb::int_(10)) : nb::borrow(groups);
  nb::object kmeans =
      common::py::cached_module("sklearn.cluster").attr("KMeans")("n_clusters"_a = clusters, "random_state"_a = seed);
  const std::size_t threads = common::block_threads(nb::len(data), kKmeansRowsPerThread);
  nb::object limits = common::py::cached_module("threadpoolctl")
                          .attr("threadpool_limits")("limits"_a = threads, "user_api"_a = "openmp");
  try {
    nb::object fitted = kmeans.attr("fit")(data);
    limits.attr("restore_original_limits")();
    return fitted;
  } catch (...) {
    limits.attr("restore_original_limits")();
    throw;
  }
}

ClusterData cluster_data(const BiasDataset& dataset, nb::handle frame, nb::handle log, bool one_cluster) {
  nb::object held_out =
      dataset.segmented_split() == Split::kTraining ? dataset.measured_features(Split::kValidation) : nb::none();
  if (held_out.is_none() || nb::len(held_out) == 0) return {kmeans_matrix(frame, log, one_cluster), nb::none()};
  nb::list parts;
  parts.append(frame);
  parts.append(held_out);
  nb::object both = common::py::cached_module("pandas").attr("concat")(parts, "ignore_index"_a = true);
  nb::object matrix = kmeans_matrix(both, log, one_cluster);
  nb::object split = nb::int_(nb::len(frame));
  return {matrix[nb::slice(nb::none(), split, nb::none())], matrix[nb::slice(split, nb::none(), nb::none())]};
}

nb::object generate_cluster_labels(nb::handle data, nb::handle seed, nb::kwargs kwargs) {
  nb::object groups = kwargs.contains("nr_groups") ? nb::object(kwargs["nr_groups"]) : nb::none();
  return numpy().attr("asarray")(fitted_kmeans(data, seed, groups).attr("labels_"));
}

}  // namespace pellar::core::pipelines::py
