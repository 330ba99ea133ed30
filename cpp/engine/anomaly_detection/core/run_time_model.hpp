#pragma once

namespace pellar::engine::anomaly_detection::core {

// The linear model a rule engine estimates a mining run's seconds with, before it runs:
// one coefficient per setting of the run, an intercept, and a floor of 0.1 s.

/// The settings the estimate reads (0 for a setting not given).
struct RunSettings {
  double num_samples = 0.0;
  double mu = 0.0;
  double max_iters = 0.0;
  double num_features = 0.0;
  double lam = 0.0;
  double k = 0.0;
  double c_r = 0.0;
  double c_a = 0.0;
};

struct RunTimeCoefficients {
  double n_samples = 8.964049515011809e-06;
  double population_size = -0.006306010596848766;  // of `mu`
  double max_iters = 0.0817230249541186;
  double num_features = 0.20892530833716727;
  double lam = 0.005;
  double k = 0.003;
  double c_r = 0.002;
  double c_a = 0.004;
  double intercept = -4.591155824247615;
};

/// The estimated seconds of a run with `settings`, at least 0.1.
double predicted_run_seconds(const RunSettings& settings, const RunTimeCoefficients& coefficients = {});

}  // namespace pellar::engine::anomaly_detection::core
