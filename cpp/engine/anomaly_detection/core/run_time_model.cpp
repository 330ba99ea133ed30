#include "engine/anomaly_detection/core/run_time_model.hpp"

namespace pellar::engine::anomaly_detection::core {

double predicted_run_seconds(const RunSettings& settings, const RunTimeCoefficients& coefficients) {
  // Added term by term in this order, so the estimate is the same to the last bit.
  double t = coefficients.n_samples * settings.num_samples;
  t += coefficients.population_size * settings.mu;
  t += coefficients.max_iters * settings.max_iters;
  t += coefficients.num_features * settings.num_features;
  t += coefficients.lam * settings.lam;
  t += coefficients.k * settings.k;
  t += coefficients.c_r * settings.c_r;
  t += coefficients.c_a * settings.c_a;
  t += coefficients.intercept;
  return t < 0.1 ? 0.1 : t;
}

}  // namespace pellar::engine::anomaly_detection::core
