#pragma once

// The root-cause trees over frames (drift, metric, concept drift): they only score rows for
// the segment engine. Measures, metrics, models and encoders are Python callables reached
// through the generic hooks, so user measures, calculation handlers and Python overrides
// all take effect.

#include "core/algorithms/py/rca_concept_drift_tree.hpp"
#include "core/algorithms/py/rca_drift_tree.hpp"
#include "core/algorithms/py/rca_metric_tree.hpp"
