#pragma once

#include <nanobind/trampoline.h>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::data_firewall::py {

// Guardians turn recommendations into enforced checks on a frame: a compliant frame passes,
// any violation raises one DataValidationError listing them all.
struct BaseDataGuardian {
  explicit BaseDataGuardian(nb::object data_) : data(std::move(data_)) {}
  virtual ~BaseDataGuardian() = default;
  virtual void apply_recommendations(nb::object recommendations);
  nb::object data;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Lets Python guardians supply `apply_recommendations` to native callers.
struct PyBaseDataGuardian : BaseDataGuardian {
  NB_TRAMPOLINE(BaseDataGuardian, 1);
  void apply_recommendations(nb::object recommendations) override {
    NB_OVERRIDE_PURE(apply_recommendations, recommendations);
  }
};

/// Rejects a frame whose columns reach beyond the bounds the recommendation texts give.
struct ThresholdGuardian : BaseDataGuardian {
  using BaseDataGuardian::BaseDataGuardian;
  void apply_recommendations(nb::object recommendations) override;
};

/// {"min": ..., "max": ...} read from one recommendation text.
nb::dict parse_thresholds(nb::handle recommendation);

}  // namespace pellar::engine::anomaly_detection::data_firewall::py
