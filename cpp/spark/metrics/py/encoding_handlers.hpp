#pragma once

#include "common/py/nb.hpp"

namespace pellar::spark::metrics::py {

// The Spark handlers of the encodings family. The embeddings are the base frame's first
// column other than `index_feature`, a column of dense ML vectors; each frame is summarised
// by one aggregate (count, per-dimension sum, minimum and maximum) and the in-memory
// kernels finish the metric.

/// Mean over the dimensions of |mean of base - mean of comparison|.
double spark_encoding_drift(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                            nb::kwargs kwargs);

/// Intersection over union of the two sets' bounding boxes, in log space; 1.0 for identical boxes.
double spark_hypercube_iou(nb::handle base_embedding, nb::handle comparison_embedding, nb::handle index_feature,
                           nb::kwargs kwargs);

/// Lets the embeddings drift scan read the spread of two Spark frames of embeddings (one
/// aggregate each: count and per-dimension variance) for its default bound.
void install_spark_component_squares();

}  // namespace pellar::spark::metrics::py
