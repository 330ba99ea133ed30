#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The bias trees the tree labelling step grows: per feature a proxy tree (against the
// protected values) and a correlation tree (against the target), then one skew tree.

struct BiasTreeRequest {
  nb::object x;                 // the training features with the protected column
  nb::object protected_values;  // the proxy trees' y
  nb::object target;            // the correlation and skew trees' y
  nb::object protected_name;
  nb::dict common;    // categorical, continuous, protected, encoders
  nb::dict measures;  // the four measure keywords of the proxy and correlation trees
  nb::dict groups;    // privileged, unprivileged, positive_class, negative_class
  nb::object proxy_threshold, correlation_threshold, skew_threshold, min_samples, max_depth;
};

struct BiasTreeSegments {
  nb::dict segments;      // rule text -> mask, in the order the trees reported them
  nb::dict chosen_among;  // rule text -> the candidate sides compared on the way to it
  nb::dict measure_dict;  // {"proxy": {feature: measure}, "correlation": {feature: measure}}
};

/// Grows the trees and joins their segments (a later tree's mask wins for a rule text
/// already found, and the larger number of candidates its rule was chosen among counts);
/// logs each feature's progress at info level.
BiasTreeSegments grow_bias_trees(const BiasTreeRequest& request, nb::handle log);

}  // namespace pellar::core::pipelines::py
