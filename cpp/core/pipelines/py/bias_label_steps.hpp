#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The steps that divide the rows under analysis into segments (clusters, the user's labels,
// categorical levels or bias trees) and leave them in the store, the ranking of the biased
// segments and the nearest neighbours of every training row. Their configuration is kept in
// members named after the constructors' arguments.

class GetGroupLabelStep : public Step {
 public:
  static void init(nb::handle self, nb::object nr_groups, nb::object cluster_labels, nb::object group_def);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object nr_groups = nb::none(), cluster_labels = nb::none(), group_def = nb::none();
  static constexpr auto fields() {
    using F = Field<GetGroupLabelStep>;
    return std::array{F{"nr_groups", &GetGroupLabelStep::nr_groups},
                      F{"cluster_labels", &GetGroupLabelStep::cluster_labels},
                      F{"group_def", &GetGroupLabelStep::group_def}};
  }
};

/// k-means cluster numbers (0..k-1) of the rows of `data`; k is `nr_groups` (default 10).
nb::object generate_cluster_labels(nb::handle data, nb::handle seed, nb::kwargs kwargs);

class RankBiasedSegmentsStep : public Step {
 public:
  static void init(nb::handle self, nb::object cutoff);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object cutoff = nb::none();
  static constexpr auto fields() {
    return std::array{Field<RankBiasedSegmentsStep>{"cutoff", &RankBiasedSegmentsStep::cutoff}};
  }
};

class NearestNeighborsStep : public Step {
 public:
  static void init(nb::handle self, nb::object n_neighbors, nb::object scale_data);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  // The constructor's `n_neighbors` is kept as `nr_neighbors`.
  nb::object nr_neighbors = nb::none(), scale_data = nb::none();
  static constexpr auto fields() {
    using F = Field<NearestNeighborsStep>;
    return std::array{F{"nr_neighbors", &NearestNeighborsStep::nr_neighbors},
                      F{"scale_data", &NearestNeighborsStep::scale_data}};
  }
};

class GetTreeSegmentLabelStep : public Step {
 public:
  static void init(nb::handle self, nb::object proxy_threshold, nb::object skew_threshold,
                   nb::object correlation_threshold, nb::object group_threshold, nb::object max_tree_depth,
                   nb::object continuous_continuous_measure, nb::object categorical_categorical_measure,
                   nb::object binary_continuous_measure, nb::object categorical_continuous_measure);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object proxy_threshold = nb::none(), skew_threshold = nb::none(), correlation_threshold = nb::none(),
             group_threshold = nb::none(), max_tree_depth = nb::none(), continuous_continuous_measure = nb::none(),
             categorical_categorical_measure = nb::none(), binary_continuous_measure = nb::none(),
             categorical_continuous_measure = nb::none();
  static constexpr auto fields() {
    using F = Field<GetTreeSegmentLabelStep>;
    using T = GetTreeSegmentLabelStep;
    return std::array{F{"proxy_threshold", &T::proxy_threshold},
                      F{"skew_threshold", &T::skew_threshold},
                      F{"correlation_threshold", &T::correlation_threshold},
                      F{"group_threshold", &T::group_threshold},
                      F{"max_tree_depth", &T::max_tree_depth},
                      F{"continuous_continuous_measure", &T::continuous_continuous_measure},
                      F{"categorical_categorical_measure", &T::categorical_categorical_measure},
                      F{"binary_continuous_measure", &T::binary_continuous_measure},
                      F{"categorical_continuous_measure", &T::categorical_continuous_measure}};
  }
};

/// The held built-in measures by name ("pearsons", "cramersv", "pointbiserial", "rankbiserial").
nb::object builtin_measure_object(const char* name);

/// Sets the four measures of `target` (a step or pipeline with members of their names), each
/// given one or, where None is given, the built-in one for its kind of pair of variables.
template <class T>
void set_measures(T& target, nb::object continuous_continuous, nb::object categorical_categorical,
                  nb::object binary_continuous, nb::object categorical_continuous) {
  auto measure = [](nb::object given, const char* name) {
    return given.is_none() ? builtin_measure_object(name) : given;
  };
  target.continuous_continuous_measure = measure(continuous_continuous, "pearsons");
  target.categorical_categorical_measure = measure(categorical_categorical, "cramersv");
  target.binary_continuous_measure = measure(binary_continuous, "pointbiserial");
  target.categorical_continuous_measure = measure(categorical_continuous, "rankbiserial");
}

}  // namespace pellar::core::pipelines::py
