#pragma once

#include <string>
#include <tuple>

#include "common/py/nb.hpp"

namespace pellar::core::config::py {

// The configuration's records: the current pipeline run and the bias parameters that a
// configuration section, a builder or user code gives the bias-aware parts of the library.

/// The pipeline name and run id of a pipeline run (frozen; equal and hashed by both).
struct PipelineDetails {
  std::string name;
  std::string run_id;
  static constexpr auto members = std::tuple{&PipelineDetails::name, &PipelineDetails::run_id};
  static constexpr std::size_t required = 2;
};

/// The protected attribute, its privileged and unprivileged values and the two outcome
/// labels (mutable; equal by fields, not hashable). The attribute is a column label of the
/// user's frame and the values are the frame's values, so all are held as given.
struct BiasParams {
  nb::object protected_attribute;
  nb::object privileged;
  nb::object unprivileged;
  nb::object positive_outcome_label;
  nb::object negative_outcome_label;
  static constexpr auto members =
      std::tuple{&BiasParams::protected_attribute, &BiasParams::privileged, &BiasParams::unprivileged,
                 &BiasParams::positive_outcome_label, &BiasParams::negative_outcome_label};
  static constexpr std::size_t required = 5;
};

/// Binds the class BiasParams (shown in `module`) in `scope`.
nb::object bind_bias_params(nb::handle scope, const char* module);

/// Binds the class PipelineDetails (shown in `module`) in `scope`.
nb::object bind_pipeline_details(nb::handle scope, const char* module);

}  // namespace pellar::core::config::py
